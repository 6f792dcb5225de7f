// The sign-in state as the frame needs it: the state at start, the session restore inside the desktop
// shell, the two sign-ins, and sign-out. The sign-in screens and the account popover build on these.
import { friendlyAccountError, friendlyBackendError, isMissingStoredSession, isTransientServiceError, rateLimitPauseMessage } from '../errors/classify';
import { type CorePort, desktopCorePort, failureText } from '../storage/corePort';
import {
  type AuthState,
  SIGNED_OUT,
  providerOf,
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
  const state: AuthState = {
    status: reply.status,
    message: typeof reply.message === 'string' ? reply.message : '',
    profile: isPlainObject(reply.profile) ? (reply.profile as StoredProfile) : null,
  };
  if (typeof reply.device_code === 'string') state.device_code = reply.device_code;
  if (typeof reply.verification_uri === 'string') state.verification_uri = reply.verification_uri;
  return state;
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

// Renews the session from the core's stored credential. `current` tells, when the answer arrives, whether
// it is still wanted: an unwanted answer changes nothing (no stored profile, no pause) and yields null.
export async function restoreSession(
  settings: LauncherSettings,
  deps: SessionDeps,
  current: () => boolean = () => true,
): Promise<AuthState | null> {
  let reply: unknown;
  try {
    reply = await deps.core.invoke('refresh_auth', { clientId: settings.microsoft_client_id, backendUrl: settings.backend_url });
  } catch (error) {
    if (!current()) return null;
    const text = failureText(error);
    logError('refresh_auth', text);
    return accountFailure(text, deps, false);
  }
  return current() ? adopt(asAuthState(reply), deps.store) : null;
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

export const DEVICE_CODE_MISSING = 'Microsoft no devolvió un código de dispositivo.';
export const DEMO_DEVICE_CODE: Readonly<AuthState> = Object.freeze({
  status: 'device_code',
  message: 'Ingresa el codigo en Microsoft para completar el login.',
  device_code: 'DEMO-CODE',
  verification_uri: 'https://www.microsoft.com/link',
});

// The device-code sign-in: the core's reply as it stands (never stored). A reply that claims a device code
// but carries none is a failure, not a state the player could act on.
export async function loginWithDeviceCode(settings: LauncherSettings, deps: SessionDeps): Promise<AuthState> {
  if (!deps.core.isDesktopShell()) return { ...DEMO_DEVICE_CODE };
  let text: string;
  try {
    const state = asAuthState(await deps.core.invoke('login_microsoft_device_code', { clientId: settings.microsoft_client_id }));
    if (state.status !== 'device_code' || (state.device_code ?? '').trim() !== '') return state;
    text = DEVICE_CODE_MISSING;
  } catch (error) {
    text = failureText(error);
  }
  logError('login_device_code', text);
  if (isMissingStoredSession(text)) {
    clearStoredProfile(deps.store);
    return { ...SIGNED_OUT };
  }
  return { status: 'signed_out', message: friendlyAccountError(text) };
}

export type SkinVariant = 'classic' | 'slim';

export interface SkinResult {
  ok: boolean;
  message: string;
}

export const SKIN_NEEDS_SIGN_IN = 'inicia sesión antes de cambiar la skin';
export const SKIN_NEEDS_MICROSOFT = 'Las skins solo se pueden aplicar con una cuenta Microsoft.';
export const SKIN_REPLY_INVALID = 'Minecraft Services devolvió un perfil inválido tras cambiar la skin.';

// Changes the signed-in player's skin: the texture's bytes with the arm model, or only the arm model of the
// current skin. Yields the answer for the skins page and, after a change, the state to adopt.
export async function applySkin(
  auth: AuthState,
  settings: LauncherSettings,
  deps: SessionDeps,
  texture: Uint8Array | readonly number[] | null | undefined,
  variant: SkinVariant,
): Promise<{ result: SkinResult; state?: AuthState }> {
  if (auth.status !== 'profile_loaded' || !auth.profile) return { result: { ok: false, message: SKIN_NEEDS_SIGN_IN } };
  if (providerOf(auth.profile) !== 'microsoft') return { result: { ok: false, message: SKIN_NEEDS_MICROSOFT } };
  if (!deps.core.isDesktopShell()) return { result: { ok: true, message: 'skin actualizada en modo demo' } };
  const until = readRateLimitUntil(deps.store);
  if (until > deps.now()) return { result: { ok: false, message: rateLimitPauseMessage(until, deps.now()) } };
  const clientId = settings.microsoft_client_id;
  try {
    const reply = texture
      ? await deps.core.invoke('apply_skin', { clientId, texture: Array.from(texture), variant })
      : await deps.core.invoke('apply_current_skin_variant', { clientId, variant });
    if (!isPlainObject(reply) || typeof reply.id !== 'string' || typeof reply.name !== 'string') throw new Error(SKIN_REPLY_INVALID);
    const state = adopt({ status: 'profile_loaded', message: 'Skin actualizada', profile: reply as StoredProfile }, deps.store);
    return { result: { ok: true, message: 'skin actualizada' }, state };
  } catch (error) {
    const text = failureText(error);
    logError('apply_skin', text);
    if (isTransientServiceError(text)) startRateLimitPause(deps.store, deps.now);
    return { result: { ok: false, message: friendlyAccountError(text) } };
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
