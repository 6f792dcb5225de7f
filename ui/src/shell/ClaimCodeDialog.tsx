// The claim-code dialog: a layer over the workspace only, with the access-code field and the last answer.
// It opens empty every time; Escape closes it, and so does leaving the page (the frame closes it then).
import { type FormEvent, type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { CloseIcon, KeyIcon } from './icons';
import type { ClaimResult } from './mainState';

export interface ClaimFeedback {
  kind: 'success' | 'error';
  text: string;
}

export interface ClaimCodeDialogProps {
  feedback: ClaimFeedback | null;
  onFeedback: (feedback: ClaimFeedback) => void;
  onClose: () => void;
  claim: (code: string) => Promise<ClaimResult>;
}

export function ClaimCodeDialog({ feedback, onFeedback, onClose, claim }: ClaimCodeDialogProps) {
  const input = useRef<HTMLInputElement>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    input.current?.focus();
  }, []);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    try {
      const result = await claim(code);
      onFeedback({ kind: result.ok ? 'success' : 'error', text: result.message });
      if (result.ok) onClose();
    } finally {
      setBusy(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };
  return (
    <div className="workspace-layer">
      <form className="dialog" role="dialog" aria-modal="true" aria-labelledby="claim-code-title" onSubmit={submit} onKeyDown={onKeyDown}>
        <div className="dialog__header">
          <span className="dialog__icon">
            <KeyIcon />
          </span>
          <div>
            <h2 id="claim-code-title" className="dialog__title">
              Agregar instancia
            </h2>
            <p className="dialog__text">Introduce el código de acceso que te dio el administrador.</p>
          </div>
          <button type="button" className="dialog__close" aria-label="Cerrar" title="Cerrar" onClick={onClose}>
            <CloseIcon />
          </button>
        </div>
        <label className="dialog__field">
          Código de acceso
          <input
            ref={input}
            type="text"
            value={code}
            placeholder="QUILLON-0000"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setCode(event.target.value)}
          />
        </label>
        <p className={`dialog__feedback${feedback ? ` dialog__feedback--${feedback.kind}` : ''}`} aria-live="polite">
          {feedback?.text ?? ''}
        </p>
        <div className="dialog__footer">
          <button type="button" className="button" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" className="button button--primary" disabled={busy}>
            Agregar instancia
          </button>
        </div>
      </form>
    </div>
  );
}
