// The account layer as the frame holds it: the sign-in state, the session restore (at start and whenever
// the Microsoft client id changes, inside the desktop shell), the sign-ins, sign-out and the skin change.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CorePort } from '../storage/corePort';
import { type AuthState, readStoredProfile } from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import type { KeyValueStore } from '../storage/store';
import {
  RESTORING,
  type SessionDeps,
  type SkinResult,
  type SkinVariant,
  applySkin as applySkinWith,
  defaultSessionDeps,
  initialAuth,
  loginWithDeviceCode as deviceCodeWith,
  loginWithDiscord as discordWith,
  loginWithMicrosoft as microsoftWith,
  logout as logoutWith,
  restoreSession,
} from './session';

export interface Account {
  auth: AuthState;
  loginWithMicrosoft(): void;
  loginWithDiscord(): void;
  loginWithDeviceCode(): void;
  logout(): void;
  // Back to the sign-in screen with a message, the stored sign-in untouched ("Inicia sesión antes de jugar").
  showSignIn(message: string): void;
  applySkin(texture: Uint8Array | readonly number[] | null | undefined, variant: SkinVariant): Promise<SkinResult>;
}

export interface AccountOptions {
  // Replaces the real waits and clock (tests).
  deps?: Partial<SessionDeps>;
  // Runs at sign-out, after the stored sign-in is gone (the play flow forgets its running instance).
  onSignedOut?: () => void;
}

export function useAccount(settings: LauncherSettings, core: CorePort, store: KeyValueStore, options: AccountOptions = {}): Account {
  const desktop = core.isDesktopShell();
  const [auth, setAuth] = useState<AuthState>(() => initialAuth(desktop, store));
  const overrides = options.deps;
  const deps = useMemo<SessionDeps>(() => ({ ...defaultSessionDeps(store), core, ...overrides }), [store, core, overrides]);
  const latest = useRef({ settings, auth, deps, onSignedOut: options.onSignedOut });
  latest.current = { settings, auth, deps, onSignedOut: options.onSignedOut };

  // Session restore; a reply that arrives after another client id or after the frame closed is dropped.
  const clientId = settings.microsoft_client_id;
  useEffect(() => {
    if (!desktop) return;
    const stored = readStoredProfile(store);
    if (stored.status === 'profile_loaded') {
      setAuth(stored);
      return;
    }
    let gone = false;
    setAuth({ ...RESTORING });
    void restoreSession(latest.current.settings, latest.current.deps, () => !gone).then((next) => {
      if (next) setAuth(next);
    });
    return () => {
      gone = true;
    };
  }, [desktop, clientId, store]);

  const loginWithMicrosoft = useCallback(() => {
    const { settings: current, deps: d } = latest.current;
    void microsoftWith(current, d, setAuth).then(setAuth);
  }, []);
  const loginWithDiscord = useCallback(() => {
    const { settings: current, deps: d } = latest.current;
    void discordWith(current, d, setAuth).then(setAuth);
  }, []);
  const loginWithDeviceCode = useCallback(() => {
    const { settings: current, deps: d } = latest.current;
    void deviceCodeWith(current, d).then(setAuth);
  }, []);
  const logout = useCallback(() => {
    const { deps: d } = latest.current;
    void logoutWith(d).then((next) => {
      latest.current.onSignedOut?.();
      setAuth(next);
    });
  }, []);
  const showSignIn = useCallback((message: string) => setAuth({ status: 'signed_out', message, profile: null }), []);
  const applySkin = useCallback(async (texture: Uint8Array | readonly number[] | null | undefined, variant: SkinVariant) => {
    const { auth: current, settings: s, deps: d } = latest.current;
    const { result, state } = await applySkinWith(current, s, d, texture, variant);
    if (state) setAuth(state);
    return result;
  }, []);

  return useMemo(
    () => ({ auth, loginWithMicrosoft, loginWithDiscord, loginWithDeviceCode, logout, showSignIn, applySkin }),
    [auth, loginWithMicrosoft, loginWithDiscord, loginWithDeviceCode, logout, showSignIn, applySkin],
  );
}
