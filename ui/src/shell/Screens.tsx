// The screens shown instead of the shell: loading while the session is restored (and, signed in, until the
// first instance list), signing in, and a ban with its record's type. Stand-ins until their own parts of the
// interface arrive, as the workspace's placeholder pages are (Pages.tsx).
import { type ReactNode } from 'react';
import { artwork } from '../theme/artwork';
import { AlertIcon, DiscordMark, MicrosoftMark, UserIcon } from './icons';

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
