// The settings page: the account, the interface language, the social switches, the memory and the Java
// installation, edited in a working copy that takes effect only when the player saves. It also opens the
// launcher's log folder and offers the manual update check.
import { type CSSProperties, type FormEvent, type ReactNode, useEffect, useId, useRef, useState } from 'react';
import { AccountAvatar } from '../account/AccountAvatar';
import type { ProfileLike } from '../account/avatar';
import { logError } from '../bridge/core';
import { LanguageSelect } from '../i18n/LanguageSelect';
import { CheckIcon, Icon } from '../shell/icons';
import type { SocialSettings } from '../social/model';
import { type CorePort, failureText } from '../storage/corePort';
import type { LauncherSettings } from '../storage/settings';
import type { UpdateController } from '../updates/controller';
import { UpdateCheck } from '../updates/UpdateViews';
import { type MemoryInfo, filledShare, gigabytes, recommendedMemory, shownMemory, sliderRange, tickValues } from './memory';
import {
  AUTO_DETECT_JAVA,
  type JavaInstallation,
  SAVED_FLASH_MS,
  type SocialSwitch,
  TEXT,
  accountLine,
  javaInstallations,
  javaRowVersion,
  settingsDiffer,
  socialDiffer,
  socialStart,
} from './model';
import './settings.css';

// The social part of the page, handed in only while social features are enabled: the held social
// settings (none yet: every switch on) and the action that saves them. The switches start over whenever
// a different settings object is handed in, so pass the held object itself, not a fresh copy per render.
export interface SocialSettingsSection {
  settings: SocialSettings | null;
  save: (settings: SocialSettings) => unknown;
}

export interface SettingsPageProps {
  settings: LauncherSettings;
  onSave: (settings: LauncherSettings) => unknown;
  updates: UpdateController;
  signedIn: boolean;
  accountName?: string;
  accountAvatar?: string;
  accountProfile?: ProfileLike;
  // "microsoft" or "discord"
  accountProvider: string;
  // The memory the selected instance and edition would get from the server (MiB).
  recommendedMemory: number;
  selectedInstanceUuid?: string;
  social?: SocialSettingsSection;
  core: CorePort;
}

const SOCIAL_ROWS: ReadonlyArray<readonly [SocialSwitch, string, string]> = [
  ['share_instance_name', 'Compartir instancia actual', 'Tus amigos podrán ver el nombre de la instancia mientras juegas.'],
  ['notifications_enabled', 'Avisos internos', 'Muestra nuevos mensajes y solicitudes dentro del launcher.'],
  ['chat_sounds_enabled', 'Sonidos del chat', 'Reproduce una señal discreta al recibir mensajes no silenciados.'],
];

const LogIcon = () => (
  <Icon size={16}>
    <path d="M6 3.5h8.5L18 7v13.5H6z" />
    <path d="M14 3.5V7.5h4M9 11.5h6M9 14.5h6M9 17.5h4" />
  </Icon>
);

// The page's two queries, made once per showing inside the desktop shell. Kept in a ref so that a second
// run of the effect (a development double mount) waits on the same requests instead of sending new ones.
interface Queries {
  memory: Promise<MemoryInfo | null>;
  java: Promise<JavaInstallation[]>;
}

function startQueries(core: CorePort): Queries {
  return {
    memory: core.invoke<unknown>('system_memory_info').then(
      (reply) => (reply && typeof reply === 'object' ? (reply as MemoryInfo) : null),
      (error) => {
        logError('system_memory_info', failureText(error));
        return null;
      },
    ),
    java: core.invoke<unknown>('java_installations').then(javaInstallations, (error) => {
      logError('java_installations', failureText(error));
      return [];
    }),
  };
}

function Section({ id, title, text, children }: { id: string; title: string; text: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-labelledby={id}>
      <div className="settings-section__head">
        <h2 id={id} className="settings-section__title">
          {title}
        </h2>
        <p className="settings-section__text">{text}</p>
      </div>
      {children}
    </section>
  );
}

// A number of gigabytes with its unit in a text node of its own.
function Size({ mb }: { mb: unknown }) {
  return (
    <>
      {gigabytes(mb)}
      {' GB'}
    </>
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const { settings, core, social } = props;
  const id = useId();
  const desktop = core.isDesktopShell();
  const [working, setWorking] = useState<LauncherSettings>(() => ({ ...settings }));
  const [workingSocial, setWorkingSocial] = useState<SocialSettings>(() => socialStart(social?.settings));
  const [memoryInfo, setMemoryInfo] = useState<MemoryInfo | null>(null);
  const [javaList, setJavaList] = useState<JavaInstallation[]>([]);
  const [javaLoading, setJavaLoading] = useState(desktop);
  const [logsFeedback, setLogsFeedback] = useState('');
  const [savedFlash, setSavedFlash] = useState(false);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const queries = useRef<Queries | null>(null);

  // The held social settings changed (loaded, or saved elsewhere): start over from them.
  const heldSocial = social?.settings;
  useEffect(() => {
    setWorkingSocial(socialStart(heldSocial));
  }, [heldSocial]);

  useEffect(() => {
    if (!desktop) return;
    queries.current ??= startQueries(core);
    let live = true;
    void queries.current.memory.then((info) => {
      if (live) setMemoryInfo(info);
    });
    void queries.current.java.then((list) => {
      if (!live) return;
      setJavaList(list);
      setJavaLoading(false);
    });
    return () => {
      live = false;
    };
  }, [core, desktop]);

  // Leaving the page drops the "saved" flash with its timer.
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const edit = <K extends 'language' | 'use_server_memory' | 'memory_mb' | 'java_path'>(field: K, value: LauncherSettings[K]) =>
    setWorking((current) => ({ ...current, [field]: value }));

  const changed = settingsDiffer(settings, working) || (social !== undefined && socialDiffer(social.settings, workingSocial));

  const save = (event?: FormEvent) => {
    event?.preventDefault();
    if (!changed) return;
    const next = { ...working };
    void Promise.resolve(props.onSave(next));
    if (social) {
      void Promise.resolve()
        .then(() => social.save({ ...workingSocial }))
        .catch((error: unknown) => logError('social settings', failureText(error)));
    }
    clearTimeout(flashTimer.current);
    setSavedFlash(true);
    flashTimer.current = setTimeout(() => setSavedFlash(false), SAVED_FLASH_MS);
  };

  const openLogs = async () => {
    setLogsFeedback('');
    if (!core.isDesktopShell()) {
      setLogsFeedback(TEXT.logsOutsideShell);
      return;
    }
    try {
      await core.invoke('open_logs_folder');
      setLogsFeedback(TEXT.logsOpened);
    } catch (error) {
      logError('open_logs_folder', failureText(error));
      setLogsFeedback(TEXT.logsFailed);
    }
  };

  const recommended = recommendedMemory(props.recommendedMemory);
  const useServer = working.use_server_memory === true;
  const shown = shownMemory(useServer, recommended, working.memory_mb);
  const range = sliderRange(memoryInfo, shown, working.memory_mb);
  const sliderValue = useServer ? shown : typeof working.memory_mb === 'number' ? working.memory_mb : range.min;
  const fill = filledShare(shown, range);

  return (
    <form className="settings-page" data-page="settings" aria-labelledby="page-title-settings" onSubmit={save} noValidate>
      <header className="settings-page__header">
        <div className="settings-page__heading">
          <h1 id="page-title-settings" className="settings-page__title">
            {TEXT.title}
          </h1>
          <p className="settings-page__subtitle">{TEXT.subtitle}</p>
          <div className="settings-page__tools">
            <UpdateCheck controller={props.updates} />
            <button type="button" className="page-button" onClick={() => void openLogs()}>
              <LogIcon />
              {TEXT.viewLogs}
            </button>
          </div>
        </div>
        <button type="submit" className="button button--primary settings-page__save" disabled={!changed} data-saved={savedFlash ? '' : undefined}>
          {savedFlash ? TEXT.saved : TEXT.save}
        </button>
      </header>

      <div className="settings-page__body">
        <Section id={`${id}-profile`} title="Perfil" text="Identidad utilizada para acceder a instancias y servicios de Minecraft.">
          <div className="settings-card settings-account">
            <AccountAvatar profile={props.signedIn ? props.accountProfile : null} fallback={props.signedIn ? props.accountAvatar : null} className="settings-account__avatar" />
            <div className="settings-account__who">
              <strong className="settings-account__name">{props.signedIn && props.accountName ? props.accountName : TEXT.notConnected}</strong>
              <small className="settings-account__line">{accountLine(props.signedIn, props.accountProvider)}</small>
            </div>
            <span className="settings-pill" data-state={props.signedIn ? 'on' : 'off'}>
              {props.signedIn ? TEXT.connected : TEXT.noSession}
            </span>
          </div>
          <div className="settings-card">
            <LanguageSelect value={String(working.language)} onChange={(language) => edit('language', language)} />
          </div>
          {logsFeedback !== '' && (
            <p className="settings-page__feedback" role="status">
              {logsFeedback}
            </p>
          )}
        </Section>

        {social && (
          <Section id={`${id}-social`} title="Social" text="Privacidad, avisos y sonidos del sistema de amigos.">
            <div className="settings-card settings-card--rows">
              {SOCIAL_ROWS.map(([name, title, text]) => (
                <label key={name} className="settings-switch">
                  <span className="settings-switch__text">
                    <strong>{title}</strong>
                    <small>{text}</small>
                  </span>
                  <input
                    type="checkbox"
                    className="settings-switch__box"
                    data-switch={name}
                    checked={workingSocial[name] === true}
                    onChange={(event) => {
                      const checked = event.target.checked;
                      setWorkingSocial((current) => ({ ...current, [name]: checked }));
                    }}
                  />
                </label>
              ))}
            </div>
          </Section>
        )}

        <Section id={`${id}-memory`} title="Rendimiento" text="Memoria utilizada al iniciar la instancia seleccionada.">
          <div className="settings-card settings-memory" data-instance={props.selectedInstanceUuid}>
            <div className="settings-memory__head">
              <div>
                <strong>Memoria RAM</strong>
                <small>{useServer ? 'Usando la memoria recomendada por el servidor.' : 'Memoria local asignada a Minecraft al iniciar una instancia.'}</small>
              </div>
              <output className="settings-memory__readout" htmlFor={`${id}-slider`}>
                <span data-readout>{gigabytes(shown)}</span>
                <span className="settings-memory__unit">GB</span>
              </output>
            </div>
            <label className="settings-switch settings-switch--inline">
              <span className="settings-switch__text">
                <strong>Usar RAM definida por el servidor</strong>
                <small data-hint>
                  {recommended >= 1024 ? (
                    <>
                      {'El panel admin recomienda '}
                      <Size mb={recommended} />
                      {' para la instancia seleccionada.'}
                    </>
                  ) : (
                    'Se aplicará automáticamente cuando la instancia publique una memoria recomendada.'
                  )}
                </small>
              </span>
              <input type="checkbox" className="settings-switch__box" checked={useServer} onChange={(event) => edit('use_server_memory', event.target.checked)} />
            </label>
            <div className="settings-memory__slider">
              <input
                id={`${id}-slider`}
                type="range"
                aria-label="Memoria RAM"
                min={range.min}
                max={range.top}
                step={range.step}
                value={sliderValue}
                disabled={useServer}
                style={{ '--fill': `${(fill * 100).toFixed(2)}%` } as CSSProperties}
                onChange={(event) => edit('memory_mb', Number(event.target.value))}
              />
              <div className="settings-memory__ticks" aria-hidden="true">
                {tickValues(range.top, range.min).map((value) => (
                  <span key={value}>
                    {value}
                    {' GB'}
                  </span>
                ))}
              </div>
            </div>
            <p className="settings-memory__note">{TEXT.memoryNote}</p>
            {useServer && <p className="settings-memory__note">{TEXT.memoryServerNote}</p>}
          </div>
        </Section>

        <Section id={`${id}-java`} title="Java" text="Selecciona la instalación que utilizará Minecraft. El modo automático prioriza compatibilidad.">
          <div className="settings-card settings-card--rows settings-java" role="group" aria-labelledby={`${id}-java`}>
            <JavaRow selected={working.java_path === AUTO_DETECT_JAVA} onChoose={() => edit('java_path', AUTO_DETECT_JAVA)} title={TEXT.javaAuto} detail={TEXT.javaAutoHint} />
            {javaLoading ? (
              <p className="settings-java__status" role="status">
                {TEXT.javaSearching}
              </p>
            ) : javaList.length === 0 ? (
              <p className="settings-java__status">{TEXT.javaNone}</p>
            ) : (
              javaList.map((installation, index) => (
                <JavaRow
                  key={`${index}:${installation.path}`}
                  selected={working.java_path === installation.path}
                  onChoose={() => edit('java_path', installation.path)}
                  title={
                    <>
                      {'Java'}
                      {' '}
                      {javaRowVersion(installation)}
                    </>
                  }
                  detail={installation.path}
                  mono
                />
              ))
            )}
          </div>
        </Section>
      </div>
    </form>
  );
}

function JavaRow({ selected, onChoose, title, detail, mono = false }: { selected: boolean; onChoose: () => void; title: ReactNode; detail: string; mono?: boolean }) {
  return (
    <button type="button" className="settings-java__row" aria-pressed={selected} onClick={onChoose}>
      <span className="settings-java__text">
        <strong>{title}</strong>
        <small className={mono ? 'settings-java__path' : undefined}>{detail}</small>
      </span>
      <span className="settings-java__mark" aria-hidden="true">
        {selected && <CheckIcon />}
      </span>
    </button>
  );
}
