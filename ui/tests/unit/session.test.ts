import { describe, expect, it } from 'vitest';
import { initialAuth, loginWithDiscord, loginWithMicrosoft, restoreSession, type SessionDeps } from '../../src/account/session';
import type { CorePort } from '../../src/storage/corePort';
import type { AuthState } from '../../src/storage/profile';
import { defaultSettings } from '../../src/storage/settings';
import { memoryStore } from '../../src/storage/store';

const NOW = 1_800_000_000_000;
const STORED = JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'p1', name: 'Arboleda' } });

function deps(answer: (command: string, args?: Record<string, unknown>) => unknown, desktop = true) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const core: CorePort = {
    isDesktopShell: () => desktop,
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      const value = answer(command, args);
      if (value instanceof Error) throw value;
      return value as T;
    },
    listen: async () => () => {},
    appVersion: async () => '0.1.26',
  };
  const waits: number[] = [];
  const d: SessionDeps = { core, store: memoryStore(), now: () => NOW, wait: async (ms) => void waits.push(ms) };
  return { d, calls, waits };
}

describe('state at start', () => {
  it.each([
    [true, null, 'refreshing'],
    [false, null, 'signed_out'],
    [true, STORED, 'profile_loaded'],
    [false, STORED, 'profile_loaded'],
    [true, '{"status":"profile_loaded","profile":{"id":"x","name":"y","auth_provider":"steam"}}', 'refreshing'],
  ])('desktop %s with stored %s starts %s', (desktop, stored, status) => {
    const store = memoryStore();
    if (stored) store.setItem('quillon-auth-profile', stored);
    expect(initialAuth(desktop, store).status).toBe(status);
  });
});

describe('session restore', () => {
  it('adopts and stores a restored profile, with the settings as arguments', async () => {
    const { d, calls } = deps(() => ({ status: 'profile_loaded', message: 'ok', profile: { id: 'p9', name: 'Nube' } }));
    const settings = { ...defaultSettings(), backend_url: 'http://127.0.0.1:8787' };
    const state = await restoreSession(settings, d);
    expect(state.status).toBe('profile_loaded');
    expect(calls).toEqual([['refresh_auth', { clientId: settings.microsoft_client_id, backendUrl: 'http://127.0.0.1:8787' }]]);
    expect(JSON.parse(d.store.getItem('quillon-auth-profile')!).profile.name).toBe('Nube');
  });

  it.each([
    ['refresh token no disponible', 'No conectado', null],
    ['HTTP 429 Too Many Requests', 'Minecraft Services no está disponible temporalmente. Espera 10 min antes de reintentar.', String(NOW + 600_000)],
  ])('a failure "%s" ends signed out with "%s"', async (failure, message, pause) => {
    const { d } = deps(() => new Error(failure));
    d.store.setItem('quillon-auth-profile', STORED);
    const state = await restoreSession(defaultSettings(), d);
    expect(state).toMatchObject({ status: 'signed_out', message });
    expect(d.store.getItem('quillon-auth-rate-limit-until')).toBe(pause);
    // A missing credential forgets the stored sign-in; a temporary refusal keeps it.
    expect(d.store.getItem('quillon-auth-profile') === null).toBe(failure.startsWith('refresh token'));
  });
});

describe('sign-ins', () => {
  it('Microsoft in demonstration mode: opening, waiting 900 ms, then the demo profile, stored', async () => {
    const { d, calls, waits } = deps(() => undefined, false);
    const seen: AuthState[] = [];
    const state = await loginWithMicrosoft(defaultSettings(), d, (s) => seen.push(s));
    expect(seen.map((s) => s.status)).toEqual(['opening_browser', 'waiting_redirect']);
    expect(seen[1].message).toBe('Esperando redirect local en 127.0.0.1:8114');
    expect(waits).toEqual([900]);
    expect(state).toMatchObject({ status: 'profile_loaded', message: 'Perfil cargado en modo demo', profile: { id: 'demo-profile', name: 'QuillonPlayer' } });
    expect(calls).toEqual([]);
    expect(d.store.getItem('quillon-auth-profile')).not.toBeNull();
  });

  it('Microsoft during a pause sends nothing and keeps a stored sign-in', async () => {
    const { d, calls } = deps(() => ({ status: 'profile_loaded' }));
    d.store.setItem('quillon-auth-rate-limit-until', String(NOW + 90_000));
    const seen: AuthState[] = [];
    expect(await loginWithMicrosoft(defaultSettings(), d, (s) => seen.push(s))).toMatchObject({
      status: 'signed_out',
      message: 'Minecraft Services no está disponible temporalmente. Espera 2 min antes de reintentar.',
    });
    d.store.setItem('quillon-auth-profile', STORED);
    expect((await loginWithMicrosoft(defaultSettings(), d, (s) => seen.push(s))).status).toBe('profile_loaded');
    expect(calls).toEqual([]);
    expect(seen).toEqual([]);
  });

  it('Discord with a blank back-end sends nothing; inside the shell the reply becomes a Discord profile', async () => {
    const { d, calls } = deps(() => ({ id: 'discord:7', name: 'Nube', avatar_url: 'https://cdn.test/a.png' }));
    const blank = await loginWithDiscord({ ...defaultSettings(), backend_url: '   ' }, d, () => {});
    expect(blank).toEqual({ status: 'signed_out', message: 'Configura el backend URL antes de iniciar con Discord.' });
    expect(calls).toEqual([]);
    const state = await loginWithDiscord({ ...defaultSettings(), backend_url: 'http://127.0.0.1:8787' }, d, () => {});
    expect(calls).toEqual([['login_discord', { backendUrl: 'http://127.0.0.1:8787' }]]);
    expect(state).toMatchObject({ status: 'profile_loaded', message: 'Perfil Discord cargado', profile: { name: 'Nube', auth_provider: 'discord' } });
  });
});
