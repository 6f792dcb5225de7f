// The sign-in state as the frame needs it: the state at start, the session restore inside the desktop
// shell, the two sign-ins, and sign-out. The sign-in screens and the account popover build on these.
import { friendlyAccountError, friendlyBackendError, isMissingStoredSession, isTransientServiceError, rateLimitPauseMessage } from '../errors/classify';
import { type CorePort, desktopCorePort, failureText } from '../storage/corePort';
import {
  type AuthState,
  SIGNED_OUT,
  type StoredProfile,
  clearRateLimitPause,
  clearStoredProfile,
  readRateLimitUntil,
  readStoredProfile,
  startRateLimitPause,
  storeProfile,
} from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import type { KeyValueStore } from '../storage/store';
import { isPlainObject } from '../storage/store';
import { logError } from '../bridge/core';

export const RESTORING: Readonly<AuthState> = Object.freeze({ status: 'refreshing', message: 'Restaurando sesión' });
export const DEMO_REDIRECT_MS = 900;

export interface SessionDeps {
  core: CorePort;
  store: KeyValueStore;
  now: () => number;
  wait: (ms: number) => Promise<void>;
}

export const defaultSessionDeps = (store: KeyValueStore): SessionDeps => ({
  core: desktopCorePort,
  store,
  now: Date.now,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});

// Inside the desktop shell without a stored sign-in the session is being restored (the loading screen);
// otherwise the stored sign-in, or signed out.
export function initialAuth(desktop: boolean, store: KeyValueStore): AuthState {
  const stored = readStoredProfile(store);
  if (stored.status === 'profile_loaded') return stored;
  return desktop ? { ...RESTORING } : { ...SIGNED_OUT };
}

function asAuthState(reply: unknown): AuthState {
  if (!isPlainObject(reply) || typeof reply.status !== 'string') return { ...SIGNED_OUT };
  return {
    status: reply.status,
    message: typeof reply.message === 'string' ? reply.message : '',
    profile: isPlainObject(reply.profile) ? (reply.profile as StoredProfile) : null,
  };
}

function adopt(state: AuthState, store: KeyValueStore): AuthState {
  if (state.status === 'profile_loaded' && state.profile) storeProfile(state, store);
  return state;
}

function accountFailure(text: string, deps: SessionDeps, keepStored: boolean): AuthState {
  if (isMissingStoredSession(text)) {
    clearStoredProfile(deps.store);
    return { ...SIGNED_OUT };
  }
  if (isTransientServiceError(text)) {
    const until = startRateLimitPause(deps.store, deps.now);
    const stored = readStoredProfile(deps.store);
    if (keepStored && stored.status === 'profile_loaded') return stored;
    return { status: 'signed_out', message: rateLimitPauseMessage(until, deps.now()) };
  }
  return { status: 'signed_out', message: friendlyAccountError(text) };
}

export async function restoreSession(settings: LauncherSettings, deps: SessionDeps): Promise<AuthState> {
  try {
    const reply = await deps.core.invoke('refresh_auth', { clientId: settings.microsoft_client_id, backendUrl: settings.backend_url });
    return adopt(asAuthState(reply), deps.store);
  } catch (error) {
    const text = failureText(error);
    logError('refresh_auth', text);
    return accountFailure(text, deps, false);
  }
}

export async function loginWithMicrosoft(
  settings: LauncherSettings,
  deps: SessionDeps,
  report: (state: AuthState) => void,
): Promise<AuthState> {
  const until = readRateLimitUntil(deps.store);
  if (until > deps.now()) {
    const stored = readStoredProfile(deps.store);
    return stored.status === 'profile_loaded' ? stored : { status: 'signed_out', message: rateLimitPauseMessage(until, deps.now()) };
  }
  report({ status: 'opening_browser', message: 'Abriendo navegador externo' });
  if (!deps.core.isDesktopShell()) {
    report({ status: 'waiting_redirect', message: 'Esperando redirect local en 127.0.0.1:8114' });
    await deps.wait(DEMO_REDIRECT_MS);
    clearRateLimitPause(deps.store);
    return adopt(
      { status: 'profile_loaded', message: 'Perfil cargado en modo demo', profile: { id: 'demo-profile', name: 'QuillonPlayer' } },
      deps.store,
    );
  }
  try {
    const reply = await deps.core.invoke('login_microsoft', { clientId: settings.microsoft_client_id, backendUrl: settings.backend_url });
    const state = asAuthState(reply);
    if (state.status === 'profile_loaded') clearRateLimitPause(deps.store);
    return adopt(state, deps.store);
  } catch (error) {
    const text = failureText(error);
    logError('login_microsoft', text);
    return accountFailure(text, deps, true);
  }
}

export async function loginWithDiscord(
  settings: LauncherSettings,
  deps: SessionDeps,
  report: (state: AuthState) => void,
): Promise<AuthState> {
  const backendUrl = settings.backend_url.trim();
  if (backendUrl === '') return { status: 'signed_out', message: 'Configura el backend URL antes de iniciar con Discord.' };
  report({ status: 'opening_browser', message: 'Abriendo Discord' });
  if (!deps.core.isDesktopShell()) {
    return adopt(
      {
        status: 'profile_loaded',
        message: 'Perfil Discord cargado en modo demo',
        profile: { id: 'discord:demo', name: 'DiscordPlayer', auth_provider: 'discord' },
      },
      deps.store,
    );
  }
  try {
    const reply = await deps.core.invoke('login_discord', { backendUrl: settings.backend_url });
    const profile = { ...(isPlainObject(reply) ? reply : {}), auth_provider: 'discord' } as StoredProfile;
    clearRateLimitPause(deps.store);
    return adopt({ status: 'profile_loaded', message: 'Perfil Discord cargado', profile }, deps.store);
  } catch (error) {
    const text = failureText(error);
    logError('login_discord', text);
    return { status: 'signed_out', message: friendlyBackendError(text) };
  }
}

export async function logout(deps: SessionDeps): Promise<AuthState> {
  if (deps.core.isDesktopShell()) {
    try {
      await deps.core.invoke('logout');
    } catch {
      // Signing out locally never waits for the core's answer.
    }
  }
  clearStoredProfile(deps.store);
  return { ...SIGNED_OUT };
}
