import { describe, expect, it } from 'vitest';
import { applySkin, initialAuth, loginWithDeviceCode, loginWithDiscord, loginWithMicrosoft, restoreSession, type SessionDeps } from '../../src/account/session';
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
    expect(state?.status).toBe('profile_loaded');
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

describe('session restore that is no longer wanted', () => {
  it.each([
    ['a profile', () => ({ status: 'profile_loaded', message: 'ok', profile: { id: 'p9', name: 'Nube' } })],
    ['a temporary refusal', () => new Error('HTTP 503 Service Unavailable')],
  ])('%s arriving late changes nothing', async (_name, answer) => {
    const { d } = deps(answer);
    expect(await restoreSession(defaultSettings(), d, () => false)).toBeNull();
    expect(d.store.getItem('quillon-auth-profile')).toBeNull();
    expect(d.store.getItem('quillon-auth-rate-limit-until')).toBeNull();
  });
});

describe('device code', () => {
  it.each([
    ['a code', { status: 'device_code', message: 'Ingresa el codigo', device_code: 'ABCD-1234', verification_uri: 'https://microsoft.test/link' }, 'device_code'],
    ['no code', { status: 'device_code', message: 'Ingresa el codigo', device_code: null, verification_uri: 'https://microsoft.test/link' }, 'signed_out'],
    ['a blank code', { status: 'device_code', message: 'Ingresa el codigo', device_code: '  ' }, 'signed_out'],
  ])('a reply with %s', async (_name, reply, status) => {
    const { d, calls } = deps(() => reply);
    const state = await loginWithDeviceCode({ ...defaultSettings(), microsoft_client_id: 'cid' }, d);
    expect(calls).toEqual([['login_microsoft_device_code', { clientId: 'cid' }]]);
    expect(state.status).toBe(status);
    if (status === 'device_code') expect(state).toMatchObject({ device_code: 'ABCD-1234', verification_uri: 'https://microsoft.test/link' });
    else expect(state.message).toBe('Microsoft no devolvió un código de dispositivo.');
    // The code is never stored as a sign-in.
    expect(d.store.getItem('quillon-auth-profile')).toBeNull();
  });

  it('a missing credential forgets the stored sign-in quietly', async () => {
    const { d } = deps(() => new Error('No matching entry found in secure storage'));
    d.store.setItem('quillon-auth-profile', STORED);
    expect(await loginWithDeviceCode(defaultSettings(), d)).toEqual({ status: 'signed_out', message: 'No conectado' });
    expect(d.store.getItem('quillon-auth-profile')).toBeNull();
  });
});

describe('skin change', () => {
  const MICROSOFT: AuthState = { status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'p1', name: 'Arboleda' } };
  const DISCORD: AuthState = { status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'd1', name: 'Nube', authProvider: 'discord' } };
  const NEW_PROFILE = { id: 'p1', name: 'Arboleda', skin_url: 'https://textures.test/new', skin_variant: 'slim' };
  const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);

  it.each([
    { name: 'signed out', auth: { status: 'signed_out', message: 'No conectado' }, message: 'inicia sesión antes de cambiar la skin', ok: false },
    { name: 'a Discord account', auth: DISCORD, message: 'Las skins solo se pueden aplicar con una cuenta Microsoft.', ok: false },
    { name: 'demonstration mode', auth: MICROSOFT, desktop: false, message: 'skin actualizada en modo demo', ok: true },
    {
      name: 'a pause 61 s ahead',
      auth: MICROSOFT,
      pause: NOW + 61_000,
      message: 'Minecraft Services no está disponible temporalmente. Espera 2 min antes de reintentar.',
      ok: false,
    },
  ])('$name: "$message" and nothing sent', async ({ auth, desktop = true, pause, message, ok }) => {
    const { d, calls } = deps(() => NEW_PROFILE, desktop);
    if (pause) d.store.setItem('quillon-auth-rate-limit-until', String(pause));
    const { result, state } = await applySkin(auth, defaultSettings(), d, PNG, 'slim');
    expect(result).toEqual({ ok, message });
    expect(state).toBeUndefined();
    expect(calls).toEqual([]);
  });

  it.each([
    ['texture bytes', PNG, 'apply_skin', { clientId: 'cid', texture: [0x89, 0x50, 0x4e, 0x47, 0, 255], variant: 'slim' }],
    ['no texture', null, 'apply_current_skin_variant', { clientId: 'cid', variant: 'slim' }],
  ])('with %s: %s, the new profile adopted and stored', async (_name, texture, command, args) => {
    const { d, calls } = deps(() => NEW_PROFILE);
    const { result, state } = await applySkin(MICROSOFT, { ...defaultSettings(), microsoft_client_id: 'cid' }, d, texture, 'slim');
    expect(calls).toEqual([[command, args]]);
    // The bytes travel as a plain array of numbers, not as a typed array.
    if (texture) expect(Array.isArray(calls[0][1]!.texture)).toBe(true);
    expect(result).toEqual({ ok: true, message: 'skin actualizada' });
    expect(state).toEqual({ status: 'profile_loaded', message: 'Skin actualizada', profile: NEW_PROFILE });
    expect(JSON.parse(d.store.getItem('quillon-auth-profile')!).profile.skin_url).toBe('https://textures.test/new');
  });

  it.each([
    ['a refusal', 'Minecraft Services rechazo la skin: bad image', 'Minecraft Services rechazo la skin: bad image', null],
    ['a temporary failure', 'HTTP 429 Too Many Requests', 'Minecraft Services no está disponible temporalmente. Intenta de nuevo en unos minutos.', String(NOW + 600_000)],
  ])('%s answers the worded failure', async (_name, failure, message, pause) => {
    const { d } = deps(() => new Error(failure));
    const { result, state } = await applySkin(MICROSOFT, defaultSettings(), d, PNG, 'classic');
    expect(result).toEqual({ ok: false, message });
    expect(state).toBeUndefined();
    expect(d.store.getItem('quillon-auth-rate-limit-until')).toBe(pause);
  });

  it('a temporary failure pauses the next Microsoft sign-in, which then sends nothing', async () => {
    const { d, calls } = deps((command) => (command === 'apply_skin' ? new Error('503 Service Unavailable') : { status: 'profile_loaded' }));
    await applySkin(MICROSOFT, defaultSettings(), d, PNG, 'classic');
    const state = await loginWithMicrosoft(defaultSettings(), d, () => {});
    expect(calls.map(([command]) => command)).toEqual(['apply_skin']);
    expect(state).toMatchObject({ status: 'signed_out', message: 'Minecraft Services no está disponible temporalmente. Espera 10 min antes de reintentar.' });
  });
});
