// The last signed-in profile and the pause after the game services refused too many requests.
import {
  type KeyValueStore,
  STORAGE_KEYS,
  browserStore,
  isPlainObject,
  parseJson,
  readText,
  removeQuietly,
  writeTextQuietly,
} from './store';

export interface StoredProfile {
  id: string;
  name: string;
  authProvider?: string;
  auth_provider?: string;
  [extra: string]: unknown;
}

// `device_code` and `verification_uri` come only with a device-code reply.
export type AuthState = (
  | { status: 'profile_loaded'; message: string; profile: StoredProfile }
  | { status: string; message: string; profile?: StoredProfile | null }
) & { device_code?: string; verification_uri?: string };

export const SIGNED_OUT: Readonly<AuthState> = Object.freeze({ status: 'signed_out', message: 'No conectado' });

export const RATE_LIMIT_PAUSE_MS = 600_000;

export function providerOf(profile: Record<string, unknown>): unknown {
  if (profile.authProvider !== undefined && profile.authProvider !== null) return profile.authProvider;
  if (profile.auth_provider !== undefined && profile.auth_provider !== null) return profile.auth_provider;
  return 'microsoft';
}

export function readStoredProfile(store: KeyValueStore = browserStore()): AuthState {
  const parsed = parseJson(readText(store, STORAGE_KEYS.authProfile));
  if (!isPlainObject(parsed) || parsed.status !== 'profile_loaded') return { ...SIGNED_OUT };
  const profile = parsed.profile;
  if (!isPlainObject(profile)) return { ...SIGNED_OUT };
  if (typeof profile.id !== 'string' || profile.id === '') return { ...SIGNED_OUT };
  if (typeof profile.name !== 'string' || profile.name === '') return { ...SIGNED_OUT };
  const provider = providerOf(profile);
  if (provider !== 'microsoft' && provider !== 'discord') return { ...SIGNED_OUT };
  return { status: 'profile_loaded', message: 'Perfil cargado', profile: profile as StoredProfile };
}

export function storeProfile(state: AuthState, store: KeyValueStore = browserStore()): void {
  if (state.status !== 'profile_loaded' || !state.profile) return;
  const record = { status: 'profile_loaded', message: 'Perfil cargado', profile: state.profile };
  writeTextQuietly(store, STORAGE_KEYS.authProfile, JSON.stringify(record));
}

export function clearStoredProfile(store: KeyValueStore = browserStore()): void {
  removeQuietly(store, STORAGE_KEYS.authProfile);
}

export function readRateLimitUntil(store: KeyValueStore = browserStore()): number {
  const text = readText(store, STORAGE_KEYS.rateLimitUntil);
  if (text === null) return 0;
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

export function startRateLimitPause(store: KeyValueStore = browserStore(), now: () => number = Date.now): number {
  const until = now() + RATE_LIMIT_PAUSE_MS;
  writeTextQuietly(store, STORAGE_KEYS.rateLimitUntil, String(until));
  return until;
}

export function clearRateLimitPause(store: KeyValueStore = browserStore()): void {
  removeQuietly(store, STORAGE_KEYS.rateLimitUntil);
}

// True while a stored pause lies in the future.
export function rateLimitActive(store: KeyValueStore = browserStore(), now: () => number = Date.now): boolean {
  return readRateLimitUntil(store) > now();
}
