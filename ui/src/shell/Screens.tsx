// The screens shown instead of the shell: loading while the session is restored, signing in, and a ban.
import { type ReactNode } from 'react';
import { artwork } from '../theme/artwork';
import { AlertIcon, UserIcon } from './icons';

export function LoadingScreen({ titleBar }: { titleBar: ReactNode }) {
  return (
    <div className="app-screen loading-screen" data-screen="loading">
      {titleBar}
      <div className="loading-screen__body" role="status" aria-live="polite">
        <span className="loading-mark" aria-hidden="true" />
        <p className="loading-screen__text">Cargando Quillon Launcher</p>
      </div>
    </div>
  );
}

export interface SignInScreenProps {
  titleBar: ReactNode;
  status: string;
  message: string;
  onMicrosoft: () => void;
  onDiscord: () => void;
}

function MicrosoftMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <rect x="0" y="0" width="7.4" height="7.4" fill="currentColor" opacity="0.95" />
      <rect x="8.6" y="0" width="7.4" height="7.4" fill="currentColor" opacity="0.75" />
      <rect x="0" y="8.6" width="7.4" height="7.4" fill="currentColor" opacity="0.75" />
      <rect x="8.6" y="8.6" width="7.4" height="7.4" fill="currentColor" opacity="0.55" />
    </svg>
  );
}

function DiscordMark() {
  return (
    <svg width="18" height="16" viewBox="0 0 18 16" aria-hidden="true" focusable="false">
      <path
        d="M3 2.5C5 1.4 6.6 1 7.4 1l.4.9a11 11 0 0 1 2.4 0l.4-.9c.8 0 2.4.4 4.4 1.5C16.7 5.4 17.4 9 17 12.6c-1.5 1.2-3 1.9-4.4 2.3l-.9-1.5c.6-.2 1.2-.5 1.7-.9l-.4-.3a10 10 0 0 1-8 0l-.4.3c.5.4 1.1.7 1.7.9l-.9 1.5C4 14.5 2.5 13.8 1 12.6.6 9 1.3 5.4 3 2.5Z"
        fill="currentColor"
      />
      <circle cx="6.3" cy="9" r="1.5" fill="#0f0f0f" />
      <circle cx="11.7" cy="9" r="1.5" fill="#0f0f0f" />
    </svg>
  );
}

export function SignInScreen({ titleBar, status, message, onMicrosoft, onDiscord }: SignInScreenProps) {
  const busy = status === 'opening_browser' || status === 'waiting_redirect';
  const showMessage = busy || message !== 'No conectado';
  return (
    <div className="app-screen sign-in" data-screen="signin">
      {titleBar}
      <div className="sign-in__columns">
        <div className="sign-in__brand" data-brand="quillon">
          <img src={artwork.signIn()} alt="" draggable={false} />
          <div className="sign-in__shade" />
          <div className="grain" />
          <p className="sign-in__wordmark">QUILLON</p>
        </div>
        <div className="sign-in__panel">
          <div className="sign-in__card">
            <span className={`sign-in__icon${busy ? ' sign-in__icon--busy' : ''}`}>{busy ? <span className="spinner" /> : <UserIcon />}</span>
            <p className="sign-in__eyebrow">Acceso</p>
            <h1 className="sign-in__title">Iniciar sesión</h1>
            <p className="sign-in__line">Inicia sesión con la cuenta Microsoft que tiene Minecraft: Java Edition.</p>
            <div className="sign-in__buttons">
              <button type="button" className="button button--primary sign-in__button" disabled={busy} onClick={onMicrosoft}>
                {busy ? <span className="spinner" /> : <MicrosoftMark />}
                {busy ? 'Conectando' : 'Iniciar sesión con Microsoft'}
              </button>
              <button type="button" className="button sign-in__button" disabled={busy} onClick={onDiscord}>
                {busy ? <span className="spinner" /> : <DiscordMark />}
                Iniciar sesión con Discord
              </button>
            </div>
            {showMessage && (
              <p className={`sign-in__message${busy ? '' : ' sign-in__message--error'}`} role={busy ? 'status' : 'alert'}>
                {message}
              </p>
            )}
          </div>
          <p className="sign-in__footer">No afiliado con Mojang ni Microsoft.</p>
        </div>
      </div>
    </div>
  );
}

export function BanScreen({ titleBar, type }: { titleBar: ReactNode; type: 'player' | 'device' }) {
  return (
    <div className="app-screen ban-screen" data-screen="ban">
      {titleBar}
      <div className="ban-screen__body">
        <div className="ban-screen__panel" role="alert">
          <span className="ban-screen__mark">
            <AlertIcon />
          </span>
          <p className="ban-screen__kicker">{type === 'device' ? 'Dispositivo bloqueado' : 'Cuenta bloqueada'}</p>
          <h1 className="ban-screen__title">Acceso restringido</h1>
          <p className="ban-screen__text">
            {type === 'device' ? 'Este equipo no tiene acceso a Quillon Launcher.' : 'Esta cuenta no tiene acceso a Quillon Launcher.'}
          </p>
        </div>
      </div>
    </div>
  );
}
