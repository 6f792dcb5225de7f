// The three self-update views the shell draws: the update screen that replaces everything while an
// update installs (or failed), the just-updated dialog and the update-available notice. Every text from
// outside (the core's failure text, the release notes) is rendered as plain text.
import { type ReactNode, useEffect, useState, useSyncExternalStore } from 'react';
import './updates.css';
import { UpdateController, type UpdateControllerOptions, type UpdateSettings, type UpdateState } from './controller';
import {
  TEXT,
  justUpdatedTitle,
  noticeTitle,
  progressCaptionPieces,
  progressPercent,
  releaseNoteItems,
  updateScreenText,
  versionTextPieces,
} from './model';

// Pieces of a composed text, each a text node of its own.
const spans = (pieces: string[]) => pieces.map((piece, index) => <span key={index}>{piece}</span>);

export function useUpdateState(controller: UpdateController): UpdateState {
  return useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.state,
    () => controller.state,
  );
}

// One controller for the lifetime of the owning view: started when it appears, given every change of the
// two settings it depends on, stopped when it goes away.
export function useUpdateController(settings: UpdateSettings, options?: UpdateControllerOptions): UpdateController {
  const [controller] = useState(() => new UpdateController(options));
  useEffect(() => {
    controller.start(settings);
    return () => controller.dispose();
    // Started once per mount with the settings of that moment; later changes go through configure below.
  }, [controller]);
  useEffect(() => {
    controller.configure(settings);
  }, [controller, settings.auto_update, settings.backend_url]);
  return controller;
}

// True when the update screen must replace every other screen.
export function updateScreenVisible(state: Pick<UpdateState, 'stage'>): boolean {
  return state.stage === 'installing' || state.stage === 'error';
}

export interface UpdateScreenProps {
  state: UpdateState;
  onRetry: () => void;
  onContinue: () => void;
  titleBar?: ReactNode;
}

export function UpdateScreen({ state, onRetry, onContinue, titleBar }: UpdateScreenProps) {
  const failed = state.stage === 'error';
  const percent = progressPercent(state.progress);
  const showProgress = !failed && state.progress !== null;
  return (
    <div className="update-screen" data-stage={state.stage}>
      {titleBar}
      <div className="update-screen__panel">
        <div className="update-screen__live" role={failed ? 'alert' : 'status'} aria-live={failed ? 'assertive' : 'polite'}>
          <div className="update-screen__ring" aria-hidden="true">
            {failed ? <span className="update-screen__error-mark">!</span> : <span className="update-screen__spinner" />}
          </div>
          <h1 className="update-screen__title">{failed ? TEXT.titleError : TEXT.title}</h1>
          <p className="update-screen__text">{spans(versionTextPieces(updateScreenText(state.message, state.found)))}</p>
        </div>
        {showProgress && state.progress && (
          <div className="update-screen__progress">
            <div
              className="update-screen__bar"
              role="progressbar"
              aria-label={TEXT.progressLabel}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
            >
              <div
                className={percent === undefined ? 'update-screen__fill update-screen__fill--indeterminate' : 'update-screen__fill'}
                style={{ width: `${percent === undefined ? 35 : percent}%` }}
              />
            </div>
            <p className="update-screen__caption">{spans(progressCaptionPieces(state.progress))}</p>
          </div>
        )}
        {failed && (
          <div className="update-screen__actions">
            <button type="button" onClick={onRetry}>
              {TEXT.retry}
            </button>
            <button type="button" onClick={onContinue}>
              {TEXT.continueWithout}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

export interface JustUpdatedDialogProps {
  version: string;
  notes: string;
  onClose: () => void;
}

export function JustUpdatedDialog({ version, notes, onClose }: JustUpdatedDialogProps) {
  const title = justUpdatedTitle(version);
  return (
    <div className="just-updated__backdrop">
      <div className="just-updated" role="dialog" aria-modal="true" aria-labelledby="just-updated-title">
        <h2 id="just-updated-title">{spans(versionTextPieces(title))}</h2>
        <p>{TEXT.whatsNew}</p>
        <ul>
          {releaseNoteItems(notes).map((item, index) => (
            <li key={index}>{item}</li>
          ))}
        </ul>
        <button type="button" onClick={onClose} autoFocus>
          {TEXT.understood}
        </button>
      </div>
    </div>
  );
}

export interface UpdateNoticeProps {
  version: string | null | undefined;
  onUpdateNow: () => void;
  onLater: () => void;
}

export function UpdateNotice({ version, onUpdateNow, onLater }: UpdateNoticeProps) {
  return (
    <div className="update-notice" role="status" aria-live="polite">
      <p className="update-notice__title">{spans(versionTextPieces(noticeTitle(version)))}</p>
      <p className="update-notice__detail">{TEXT.noticeDetail}</p>
      <div className="update-notice__actions">
        <button type="button" onClick={onUpdateNow}>
          {TEXT.updateNow}
        </button>
        <button type="button" onClick={onLater}>
          {TEXT.later}
        </button>
      </div>
    </div>
  );
}

// The dialog and the notice as the shell lays them over its pages.
export function UpdateOverlays({ controller }: { controller: UpdateController }) {
  const state = useUpdateState(controller);
  return (
    <>
      {state.justUpdated && (
        <JustUpdatedDialog
          version={state.justUpdated.version}
          notes={state.justUpdated.notes}
          onClose={() => controller.dismissJustUpdated()}
        />
      )}
      {state.announcement && !state.justUpdated && (
        <UpdateNotice
          version={state.announcement.version}
          onUpdateNow={() => controller.updateNow()}
          onLater={() => controller.dismissAnnouncement()}
        />
      )}
    </>
  );
}

// The settings page's version line with the manual check and its note.
export function UpdateCheck({ controller }: { controller: UpdateController }) {
  const state = useUpdateState(controller);
  return (
    <div className="update-check">
      {/* "Versión " in a text node of its own, so that the translation tables match it. */}
      <span className="update-check__version">
        {TEXT.versionLabel}
        {state.appVersion || 'dev'}
      </span>
      <button type="button" className="page-button" onClick={() => void controller.onCheckUpdates()}>
        {TEXT.checkButton}
      </button>
      {state.manualNote && (
        <span className="update-check__note" role="status">
          {state.manualNote}
        </span>
      )}
    </div>
  );
}
