// The bar shown while an instance operation runs: its name and progress, what it is doing, the notice, and
// pause/resume and cancel while there is work to control. Once the installation is ready (the operation
// only starts the game now) or has failed, the bar offers nothing to pause; a failure has no percentage.
import { useState } from 'react';
import { useLanguage } from '../i18n/language';
import { type InstallState, installMessagePieces } from './installStates';
import type { ActiveDownload, DownloadAction } from './usePlayFlow';
import './play.css';

export interface DownloadControlsBarProps {
  operation: ActiveDownload;
  state: InstallState | undefined;
  notice: string;
  onControl(action: DownloadAction): Promise<void>;
}

export function DownloadControlsBar({ operation, state, notice, onControl }: DownloadControlsBarProps) {
  const [pending, setPending] = useState(false);
  const language = useLanguage();
  const progress = typeof state?.progress === 'number' && Number.isFinite(state.progress) ? Math.round(state.progress) : 0;
  const message = typeof state?.message === 'string' && state.message !== '' ? state.message : undefined;
  const line = operation.cancelling ? 'Cancelando descarga…' : operation.paused ? 'Descarga pausada' : (message ?? 'Preparando instancia…');
  const failed = state?.status === 'error';
  const done = failed || state?.status === 'ready';
  const disabled = pending || operation.cancelling || !operation.controllable;
  const control = async (action: DownloadAction) => {
    setPending(true);
    try {
      await onControl(action);
    } finally {
      setPending(false);
    }
  };
  return (
    <section className={`download-bar${failed ? ' is-error' : ''}`} role="region" aria-label="Descarga en curso">
      <div className="download-bar__text" role="status">
        {/* The edition's word is a text of its own, for the translator; a failure shows no percentage. */}
        <strong className="download-bar__title">
          <span>{operation.name}</span>
          <span> · </span>
          <span>{operation.edition === 'light' ? 'Light' : 'Completa'}</span>
          {!failed && <span>{` · ${progress}%`}</span>}
        </strong>
        <span className="download-bar__line">{installMessagePieces(line, language)}</span>
        {notice !== '' && (
          <span className="download-bar__notice" role="alert">
            {notice}
          </span>
        )}
      </div>
      {!failed && (
        <div className="download-bar__progress" aria-hidden="true">
          <span style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
        </div>
      )}
      {!done && (
        <div className="download-bar__actions">
          <button type="button" className="button" disabled={disabled} onClick={() => void control(operation.paused ? 'resume' : 'pause')}>
            {operation.paused ? 'Reanudar' : 'Pausar'}
          </button>
          <button type="button" className="button" disabled={disabled} onClick={() => void control('cancel')}>
            Cancelar
          </button>
        </div>
      )}
    </section>
  );
}
