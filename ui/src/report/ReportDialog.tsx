// The report dialog: the player describes the problem, reviews the draft the core built from it (nothing
// else leaves the machine) and sends it; the support code is shown at the end. The dialog does no report
// work itself: `prepare_report` builds and keeps the draft, `send_report` uploads that very draft.
import { type FormEvent, useEffect, useRef, useState } from 'react';
import { logError } from '../bridge/core';
import { friendlyReportError } from '../errors/classify';
import { CloseIcon } from '../shell/icons';
import type { InstanceRecord } from '../shell/instanceLook';
import { type CorePort, failureText } from '../storage/corePort';
import {
  LOG_LABELS,
  MAX_DESCRIPTION,
  type ReportDraft,
  type ReportForm,
  type ReportReceipt,
  draftLog,
  draftSize,
  editionForServer,
  reportInput,
} from './model';
import './report.css';

export const OUTSIDE_SHELL = 'Abre el launcher instalado para preparar un reporte con tus datos.';

export interface ReportDialogProps {
  core: CorePort;
  // The back-end setting exactly as stored; the core checks it.
  backendUrl: string;
  instances: readonly InstanceRecord[];
  initialInstance?: InstanceRecord;
  initialEdition?: string;
  selectedEditions: Readonly<Record<string, string>>;
  playerName: string;
  initialMessage?: string;
  onClose: () => void;
}

// What Tab cycles over inside the dialog: enabled controls, disclosure summaries and elements made
// focusable; nothing inside a closed disclosure but its summary.
const FOCUSABLE = 'button, input, select, textarea, summary, [tabindex]';

export function focusableWithin(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => {
    if ((element as HTMLButtonElement).disabled) return false;
    if (element.getAttribute('tabindex') === '-1') return false;
    const closed = element.parentElement?.closest('details:not([open])');
    if (closed && !(element.tagName === 'SUMMARY' && element.parentElement === closed)) return false;
    return true;
  });
}

type Busy = 'prepare' | 'send' | null;

// A failure shown beside the button that met it, brought into the dialog's visible part when it appears:
// the line itself, or the whole area it shares with that button ("data-failure-area").
function FailureLine({ text }: { text: string }) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    const shown = line.current?.closest('[data-failure-area]') ?? line.current;
    shown?.scrollIntoView?.({ block: 'nearest' });
  }, [text]);
  return (
    <p ref={line} className="report-error" role="alert">
      {text}
    </p>
  );
}

export function ReportDialog(props: ReportDialogProps) {
  const { core, backendUrl, instances, playerName, onClose } = props;
  const [form, setForm] = useState<ReportForm>(() => ({
    description: (props.initialMessage ?? '').slice(0, MAX_DESCRIPTION),
    instanceId: props.initialInstance?.uuid ?? '',
    edition: props.initialEdition === 'light' ? 'light' : 'full',
    attachLogs: true,
  }));
  const [draft, setDraft] = useState<ReportDraft | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  // The last failure and the step it belongs to: preparing (shown under the form) or sending (shown above
  // the send button).
  const [error, setError] = useState('');
  const [errorStep, setErrorStep] = useState<Exclude<Busy, null>>('prepare');
  const [code, setCode] = useState('');
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  // The focus moves into the dialog and goes back where it was when the dialog closes.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    closeButton.current?.focus();
    return () => {
      if (before && before.isConnected && typeof before.focus === 'function') before.focus();
    };
  }, []);

  // Any change of the form discards the draft: a new one must be prepared before sending.
  const change = (next: Partial<ReportForm>) => {
    setForm((current) => ({ ...current, ...next }));
    setDraft(null);
    setError('');
  };

  const prepare = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || form.description.trim() === '') return;
    setBusy('prepare');
    setError('');
    try {
      if (!core.isDesktopShell()) throw new Error(OUTSIDE_SHELL);
      const prepared = await core.invoke<ReportDraft>('prepare_report', { input: reportInput(form, instances, playerName) });
      setDraft(prepared);
    } catch (failure) {
      setErrorStep('prepare');
      setError(failureText(failure));
    } finally {
      setBusy(null);
    }
  };

  const send = async () => {
    if (busy || !draft) return;
    setBusy('send');
    setError('');
    try {
      const receipt = await core.invoke<ReportReceipt>('send_report', { draftId: draft.draft_id, backendUrl });
      setCode(receipt.code);
    } catch (failure) {
      // The core's own words go to the log; the player reads a sentence.
      const text = failureText(failure);
      logError('send_report', text);
      setErrorStep('send');
      setError(friendlyReportError(text));
    } finally {
      setBusy(null);
    }
  };

  // Keys are taken before the page sees them, wherever the focus is (a control that disappears or is
  // disabled leaves it on the page's body): Escape closes unless busy, Tab cycles inside the dialog.
  const keys = useRef<(event: globalThis.KeyboardEvent) => void>(() => {});
  keys.current = (event) => {
    if (event.key === 'Escape') {
      if (busy) return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !dialog.current) return;
    const order = focusableWithin(dialog.current);
    if (order.length === 0) return;
    const at = order.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    if (event.shiftKey) {
      if (at <= 0) next = order[order.length - 1];
    } else if (at === -1 || at === order.length - 1) {
      next = order[0];
    }
    if (next) {
      event.preventDefault();
      next.focus();
    }
  };
  useEffect(() => {
    const listener = (event: globalThis.KeyboardEvent) => keys.current(event);
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, []);

  // The receipt replaces every control but "Cerrar": the focus goes there.
  useEffect(() => {
    if (code) closeButton.current?.focus();
  }, [code]);

  const disabled = busy !== null;
  return (
    <div className="workspace-layer">
      <div ref={dialog} className="dialog report-dialog" role="dialog" aria-modal="true" aria-labelledby="report-title">
        <div className="report-dialog__header">
          <h2 id="report-title" className="dialog__title">
            Reportar un problema
          </h2>
          <button
            ref={closeButton}
            type="button"
            className="report-dialog__close"
            aria-label="Cerrar reporte"
            title="Cerrar reporte"
            disabled={disabled}
            onClick={onClose}
          >
            <CloseIcon />
            <span>Cerrar</span>
          </button>
        </div>
        {code ? (
          <div className="report-receipt" role="status">
            <p>
              Reporte enviado. Código:{' '}
              <strong className="report-receipt__code">{code}</strong>
            </p>
            <p className="dialog__text">Comparte este código en Discord para que podamos ayudarte.</p>
          </div>
        ) : (
          <>
            <form className="report-form" onSubmit={prepare}>
              <p className="dialog__text">
                Cuéntanos qué pasó. Revisa los datos antes de enviarlos al equipo de QUILLON. Se borran a los 30 días.
              </p>
              <label className="report-field">
                ¿Qué pasó?
                <textarea
                  rows={3}
                  maxLength={MAX_DESCRIPTION}
                  required
                  value={form.description}
                  placeholder="Qué estabas haciendo y qué falló. No escribas contraseñas ni códigos de acceso."
                  disabled={disabled}
                  onChange={(event) => change({ description: event.target.value })}
                />
              </label>
              <div className="report-form__row">
                <label className="report-field">
                  Servidor
                  <select
                    value={form.instanceId}
                    disabled={disabled}
                    onChange={(event) =>
                      change({ instanceId: event.target.value, edition: editionForServer(event.target.value, instances, props.selectedEditions) })
                    }
                  >
                    <option value="">Launcher (sin instancia)</option>
                    {instances.map((instance) => (
                      <option key={instance.uuid} value={instance.uuid}>
                        {instance.display_name}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="report-field">
                  Edición
                  <select value={form.edition} disabled={disabled} onChange={(event) => change({ edition: event.target.value })}>
                    <option value="full">Completa</option>
                    <option value="light">Light</option>
                  </select>
                </label>
              </div>
              <label className="report-check">
                <input type="checkbox" checked={form.attachLogs} disabled={disabled} onChange={(event) => change({ attachLogs: event.target.checked })} />
                Adjuntar registros técnicos
              </label>
              <p className="report-note">
                Incluye versión del launcher, sistema operativo, RAM, CPU, instancia, edición y nombre de Minecraft. Los registros disponibles se
                limpian para ocultar credenciales y la ruta de usuario.
              </p>
              <div className="dialog__footer">
                <button type="submit" className="button" disabled={disabled || form.description.trim() === ''}>
                  {busy === 'prepare' ? 'Preparando…' : 'Revisar antes de enviar'}
                </button>
              </div>
              {error && (errorStep === 'prepare' || !draft) && <FailureLine text={error} />}
            </form>
            {draft && <DraftPreview draft={draft} busy={busy} sendFailure={errorStep === 'send' ? error : ''} onSend={send} />}
          </>
        )}
      </div>
    </div>
  );
}

function DraftPreview({ draft, busy, sendFailure, onSend }: { draft: ReportDraft; busy: Busy; sendFailure: string; onSend: () => void }) {
  const { payload } = draft;
  return (
    <section className="report-preview" aria-labelledby="report-preview-title">
      <h3 id="report-preview-title" className="report-preview__title">
        Esto se va a enviar{' · '}
        {draftSize(draft.bytes)} <span>KB / 1 MB</span>
      </h3>
      <p className="report-preview__description">{payload.description}</p>
      <dl className="report-preview__terms">
        <dt>Servidor e instancia</dt>
        <dd>
          {payload.server}
          {' · '}
          {payload.instance_id ? payload.instance_id : <span>Sin instancia</span>}
        </dd>
        <dt>Edición</dt>
        <dd>{payload.edition === 'light' ? 'Light' : 'Completa'}</dd>
        <dt>Jugador</dt>
        <dd>{payload.player_name ? payload.player_name : <span>Sin sesión</span>}</dd>
        <dt>Launcher</dt>
        <dd>{payload.launcher_version}</dd>
        <dt>Sistema operativo</dt>
        <dd>{payload.os}</dd>
        <dt>RAM</dt>
        <dd>
          {payload.ram_mb} <span>MB</span>
        </dd>
        <dt>CPU</dt>
        <dd>{payload.cpu}</dd>
      </dl>
      {payload.attach_logs ? (
        <div className="report-logs">
          <p className="report-note">Se conserva la parte final de cada registro disponible.</p>
          {LOG_LABELS.map(([key, label]) => {
            const text = draftLog(payload, key);
            if (text === undefined) {
              return (
                <p key={key} className="report-logs__missing" data-log={key}>
                  {label}
                  <span>: no disponible.</span>
                </p>
              );
            }
            return (
              <details key={key} className="report-logs__log" data-log={key}>
                <summary>{label}</summary>
                <pre tabIndex={0}>{text === '' ? 'Registro vacío' : text}</pre>
              </details>
            );
          })}
        </div>
      ) : (
        <p className="report-note">Sin registros técnicos adjuntos.</p>
      )}
      <div className="report-send" data-failure-area="">
        {sendFailure && <FailureLine text={sendFailure} />}
        <div className="dialog__footer">
          <button type="button" className="button button--primary" disabled={busy !== null} onClick={onSend}>
            {busy === 'send' ? 'Enviando…' : 'Enviar reporte'}
          </button>
        </div>
      </div>
    </section>
  );
}
