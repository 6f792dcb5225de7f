import { describe, expect, it } from 'vitest';
import {
  DEFAULT_BACKEND_URL,
  DEFAULT_MICROSOFT_CLIENT_ID,
  DEFAULT_SETTINGS,
  readSettings,
  saveSettings,
  updateCommandArgs,
} from '../../src/storage/settings';
import { normalizeBackendBase } from '../../src/status/model';
import {
  clearStoredProfile,
  readRateLimitUntil,
  readStoredProfile,
  startRateLimitPause,
  storeProfile,
} from '../../src/storage/profile';
import {
  clearCrashMark,
  playTimeText,
  readInstanceMemory,
  readInstanceStats,
  readRecentlyPlayed,
  readSelectedEditions,
  readSelectedInstance,
  readServerMemory,
  hideLightSuggestion,
  isLightSuggestionHidden,
  recordGameExit,
  recordLaunchStart,
  recordRecentlyPlayed,
  recordSessionEnd,
  repairCobbleMemory,
  storeEditionChoice,
  storeServerMemory,
  syncSelectedInstance,
  writeInstanceMemory,
} from '../../src/storage/instances';
import { type KeyValueStore, STORAGE_KEYS, memoryStore } from '../../src/storage/store';
import type { CorePort } from '../../src/storage/corePort';

function storeWith(entries: Record<string, string>): KeyValueStore {
  const store = memoryStore();
  for (const [key, value] of Object.entries(entries)) store.setItem(key, value);
  return store;
}

// A store that refuses every write, as a full quota does.
function refusingStore(entries: Record<string, string> = {}): KeyValueStore {
  const inner = storeWith(entries);
  return {
    getItem: (key) => inner.getItem(key),
    setItem: () => {
      throw new Error('QuotaExceededError');
    },
    removeItem: () => {
      throw new Error('QuotaExceededError');
    },
  };
}

describe('settings', () => {
  const cases: Array<[string, string | null, Partial<typeof DEFAULT_SETTINGS>]> = [
    ['nothing stored', null, DEFAULT_SETTINGS],
    ['unparsable text', '{"memory_mb": 8', DEFAULT_SETTINGS],
    ['a JSON array', '[1,2]', DEFAULT_SETTINGS],
    ['backend_url not text', '{"backend_url": 5, "memory_mb": 8192}', DEFAULT_SETTINGS],
    ['microsoft_client_id null', '{"microsoft_client_id": null, "memory_mb": 8192}', DEFAULT_SETTINGS],
    ['blank backend_url', '{"backend_url": "   ", "memory_mb": 8192}', { backend_url: DEFAULT_BACKEND_URL, memory_mb: 8192 }],
    ['blank client id', '{"microsoft_client_id": ""}', { microsoft_client_id: DEFAULT_MICROSOFT_CLIENT_ID }],
    ['use_server_memory null', '{"use_server_memory": null}', { use_server_memory: true }],
    ['use_server_memory "false"', '{"use_server_memory": "false"}', { use_server_memory: true }],
    ['use_server_memory false', '{"use_server_memory": false}', { use_server_memory: false }],
    ['no language', '{"memory_mb": 6144}', { language: 'es', memory_mb: 6144 }],
    ['stored values win', '{"language": "fr", "java_path": "/usr/lib/jvm/java-21/bin/java", "auto_update": false}',
      { language: 'fr', java_path: '/usr/lib/jvm/java-21/bin/java', auto_update: false }],
  ];
  it.each(cases)('%s', (_name, stored, expected) => {
    const store = stored === null ? memoryStore() : storeWith({ [STORAGE_KEYS.settings]: stored });
    const settings = readSettings(store);
    expect(settings).toMatchObject(expected);
    // every field is present whatever was stored
    for (const key of Object.keys(DEFAULT_SETTINGS)) expect(settings).toHaveProperty(key);
  });

  describe('with a back-end the launcher was started with', () => {
    const started = 'http://127.0.0.1:8787';
    const withShellBackend = (run: () => void) => {
      const win = globalThis as { window?: { __QUILLON_SHELL__?: unknown } };
      const hadWindow = win.window !== undefined;
      if (!hadWindow) win.window = {};
      win.window!.__QUILLON_SHELL__ = { kind: 'test', backendUrl: started };
      try {
        run();
      } finally {
        delete win.window!.__QUILLON_SHELL__;
        if (!hadWindow) delete win.window;
      }
    };
    const rows: Array<[string, string | null, string]> = [
      ['nothing stored', null, started],
      ['blank setting', '{"backend_url": " "}', started],
      ['the community default stored', `{"backend_url": "${DEFAULT_BACKEND_URL}"}`, started],
      ["the player's own back-end", '{"backend_url": "https://backend.example"}', 'https://backend.example'],
    ];
    it.each(rows)('%s', (_name, stored, expected) =>
      withShellBackend(() => {
        const store = stored === null ? memoryStore() : storeWith({ [STORAGE_KEYS.settings]: stored });
        expect(readSettings(store).backend_url).toBe(expected);
        expect(normalizeBackendBase(undefined)).toBe(started);
      }),
    );
  });

  it('keeps keys it does not know and saves them back', async () => {
    const store = storeWith({ [STORAGE_KEYS.settings]: '{"future_flag": {"a": 1}, "memory_mb": 5000}' });
    const settings = readSettings(store);
    expect(settings.future_flag).toEqual({ a: 1 });
    const sent: unknown[] = [];
    const core = fakeCore(true, async (command, args) => {
      sent.push([command, args]);
      return null;
    });
    await saveSettings({ ...settings, memory_mb: 7000 }, store, core);
    const written = JSON.parse(store.getItem(STORAGE_KEYS.settings)!);
    expect(written).toMatchObject({ future_flag: { a: 1 }, memory_mb: 7000, language: 'es' });
    expect(sent).toEqual([['save_settings', { settings: { ...settings, memory_mb: 7000 } }]]);
  });

  it('a failing save_settings changes nothing, and nothing is sent outside the shell', async () => {
    const store = memoryStore();
    const failing = fakeCore(true, async () => {
      throw new Error('no se pudo escribir settings.json');
    });
    await expect(saveSettings({ ...DEFAULT_SETTINGS, memory_mb: 3000 }, store, failing)).resolves.toBeUndefined();
    expect(readSettings(store).memory_mb).toBe(3000);

    let calls = 0;
    const browser = fakeCore(false, async () => {
      calls += 1;
      return null;
    });
    await saveSettings({ ...DEFAULT_SETTINGS }, store, browser);
    expect(calls).toBe(0);
  });

  it('a store that refuses everything never breaks the interface', async () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('SecurityError');
      },
      removeItem: () => {
        throw new Error('SecurityError');
      },
    };
    expect(readSettings(broken)).toEqual(DEFAULT_SETTINGS);
    expect(readStoredProfile(broken).status).toBe('signed_out');
    expect(readRecentlyPlayed(broken)).toEqual([]);
    expect(readInstanceStats('x', broken)).toEqual({ playedMs: 0 });
    const sent: string[] = [];
    const core = fakeCore(true, async (command) => {
      sent.push(command);
      return null;
    });
    await expect(saveSettings({ ...DEFAULT_SETTINGS }, broken, core)).resolves.toBeUndefined();
    expect(sent).toEqual(['save_settings']);
    expect(() => storeProfile({ status: 'profile_loaded', message: '', profile: { id: 'a', name: 'b' } }, broken)).not.toThrow();
    expect(recordRecentlyPlayed('a', [], broken)).toEqual(['a']);
    expect(() => syncSelectedInstance('a', ['a'], broken)).not.toThrow();
  });

  it.each([
    ['', {}],
    ['   ', {}],
    ['  https://api.example.test/  ', { backendUrl: 'https://api.example.test/' }],
  ])('update command arguments for backend_url %j', (backendUrl, expected) => {
    expect(updateCommandArgs({ backend_url: backendUrl })).toEqual(expected);
  });
});

function fakeCore(desktop: boolean, invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>): CorePort {
  return {
    isDesktopShell: () => desktop,
    invoke: invoke as CorePort['invoke'],
    listen: async () => () => {},
    appVersion: async () => '0.1.26',
  };
}

describe('stored profile', () => {
  const good = { id: 'abc', name: 'Steve' };
  const cases: Array<[string, string | null, boolean]> = [
    ['absent', null, false],
    ['not JSON', 'profile_loaded', false],
    ['microsoft by default', JSON.stringify({ status: 'profile_loaded', profile: good }), true],
    ['discord via auth_provider', JSON.stringify({ status: 'profile_loaded', profile: { ...good, auth_provider: 'discord' } }), true],
    ['authProvider wins over auth_provider', JSON.stringify({ status: 'profile_loaded', profile: { ...good, authProvider: 'microsoft', auth_provider: 'msa' } }), true],
    ['provider msa', JSON.stringify({ status: 'profile_loaded', profile: { ...good, auth_provider: 'msa' } }), false],
    ['empty name', JSON.stringify({ status: 'profile_loaded', profile: { id: 'abc', name: '' } }), false],
    ['numeric id', JSON.stringify({ status: 'profile_loaded', profile: { id: 5, name: 'Steve' } }), false],
    ['other status', JSON.stringify({ status: 'signed_out', profile: good }), false],
    ['no profile', JSON.stringify({ status: 'profile_loaded' }), false],
  ];
  it.each(cases)('%s', (_name, stored, signedIn) => {
    const store = stored === null ? memoryStore() : storeWith({ [STORAGE_KEYS.authProfile]: stored });
    const state = readStoredProfile(store);
    if (signedIn) expect(state).toMatchObject({ status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'abc' } });
    else expect(state).toEqual({ status: 'signed_out', message: 'No conectado' });
  });

  it('stores only loaded profiles and round-trips them; clear signs out', () => {
    const store = memoryStore();
    storeProfile({ status: 'signed_out', message: 'No conectado' }, store);
    expect(store.getItem(STORAGE_KEYS.authProfile)).toBeNull();
    storeProfile({ status: 'profile_loaded', message: 'Bienvenido', profile: { id: 'discord:1', name: 'D', auth_provider: 'discord' } }, store);
    expect(JSON.parse(store.getItem(STORAGE_KEYS.authProfile)!)).toEqual({
      status: 'profile_loaded',
      message: 'Perfil cargado',
      profile: { id: 'discord:1', name: 'D', auth_provider: 'discord' },
    });
    expect(readStoredProfile(store).status).toBe('profile_loaded');
    clearStoredProfile(store);
    expect(readStoredProfile(store).status).toBe('signed_out');
  });

  it('rate-limit pause: ten minutes from now, 0 when absent or garbage', () => {
    const store = memoryStore();
    expect(readRateLimitUntil(store)).toBe(0);
    startRateLimitPause(store, () => 1_000);
    expect(readRateLimitUntil(store)).toBe(601_000);
    store.setItem(STORAGE_KEYS.rateLimitUntil, 'soon');
    expect(readRateLimitUntil(store)).toBe(0);
  });
});

describe('recently played, editions and selection', () => {
  it.each([
    ['duplicates, blanks and overflow', '["a", "", "b", "a", "c", "d", "e", "f"]', ['a', 'b', 'c', 'd', 'e']],
    ['non-text entries dropped', '["a", 3, null, "  ", "b"]', ['a', 'b']],
    ['an object', '{"a": 1}', []],
    ['not JSON', 'a,b', []],
  ])('reads %s', (_name, stored, expected) => {
    expect(readRecentlyPlayed(storeWith({ [STORAGE_KEYS.recentlyPlayed]: stored }))).toEqual(expected);
  });

  it('a launch moves the instance to the front and cuts to five', () => {
    const store = memoryStore();
    const next = recordRecentlyPlayed('c', ['a', 'b', 'c', 'd', 'e'], store);
    expect(next).toEqual(['c', 'a', 'b', 'd', 'e']);
    expect(recordRecentlyPlayed('z', next, store)).toEqual(['z', 'c', 'a', 'b', 'd']);
    expect(readRecentlyPlayed(store)).toEqual(['z', 'c', 'a', 'b', 'd']);
  });

  it('editions: only full or light survive a read; an unavailable edition is not stored', () => {
    const store = storeWith({ [STORAGE_KEYS.selectedEditions]: '{"a": "full", "b": "lite", "c": "light", "d": 1}' });
    const read = readSelectedEditions(store);
    expect(read).toEqual({ a: 'full', c: 'light' });
    expect(storeEditionChoice(read, 'e', 'light', ['full'], store)).toEqual(read);
    expect(readSelectedEditions(store)).toEqual({ a: 'full', c: 'light' });
    storeEditionChoice(read, 'e', 'light', ['full', 'light'], store);
    expect(readSelectedEditions(store)).toEqual({ a: 'full', c: 'light', e: 'light' });
    expect(readSelectedEditions(storeWith({ [STORAGE_KEYS.selectedEditions]: '["full"]' }))).toEqual({});
  });

  it('selected instance: stored, else the first built-in; removed when missing from the list', () => {
    const store = memoryStore();
    expect(readSelectedInstance('quillon-cobble', store)).toBe('quillon-cobble');
    expect(readSelectedInstance(undefined, store)).toBeUndefined();
    syncSelectedInstance('x', ['x', 'y'], store);
    expect(readSelectedInstance('quillon-cobble', store)).toBe('x');
    syncSelectedInstance('gone', ['x', 'y'], store);
    expect(store.getItem(STORAGE_KEYS.selectedInstance)).toBeNull();
    syncSelectedInstance('x', ['x'], store);
    syncSelectedInstance(null, ['x'], store);
    expect(store.getItem(STORAGE_KEYS.selectedInstance)).toBeNull();
  });
});

describe('memory', () => {
  it.each([
    ['quillon-cobble', 'light', '4096', 5120, '5120'],
    ['quillon-cobble-full', 'full', '6144', 6144, '6144'],
    ['private-1', 'full', '900', undefined, '900'],
    ['private-1', 'full', 'lots', undefined, 'lots'],
    ['private-1', 'full', '', undefined, ''],
    ['private-1', 'light', '3072', 3072, '3072'],
  ])('%s/%s stored %j reads %j', (uuid, edition, stored, expected, afterwards) => {
    const key = `quillon-instance-memory-v1:${uuid}:${edition}`;
    const store = storeWith({ [key]: stored });
    expect(readInstanceMemory(uuid, edition, store)).toBe(expected);
    expect(store.getItem(key)).toBe(afterwards);
  });

  it('writing rounds, applies the cobble floor and removes on no value', () => {
    const store = memoryStore();
    writeInstanceMemory('private-1', 'full', 4095.6, store);
    expect(store.getItem('quillon-instance-memory-v1:private-1:full')).toBe('4096');
    writeInstanceMemory('quillon-cobble-light', 'light', 3000, store);
    expect(store.getItem('quillon-instance-memory-v1:quillon-cobble-light:light')).toBe('5120');
    writeInstanceMemory('private-1', 'full', undefined, store);
    expect(store.getItem('quillon-instance-memory-v1:private-1:full')).toBeNull();
  });

  it('the repair at start raises every cobble value and leaves others alone; a refused write keeps the raised value', () => {
    const store = storeWith({
      'quillon-instance-memory-v1:quillon-cobble:full': '2048',
      'quillon-instance-memory-v1:quillon-cobble-light:light': '4096',
      'quillon-instance-memory-v1:other:full': '2048',
    });
    repairCobbleMemory(store);
    expect(store.getItem('quillon-instance-memory-v1:quillon-cobble:full')).toBe('5120');
    expect(store.getItem('quillon-instance-memory-v1:quillon-cobble-light:light')).toBe('5120');
    expect(store.getItem('quillon-instance-memory-v1:other:full')).toBe('2048');
    const refusing = refusingStore({ 'quillon-instance-memory-v1:quillon-cobble:light': '3000' });
    expect(readInstanceMemory('quillon-cobble', 'light', refusing)).toBe(5120);
  });

  it('server memory: floor of 1024, entries merged, a corrupt table replaced', () => {
    const store = memoryStore();
    storeServerMemory('a', 6144, store);
    storeServerMemory('b', 1000, store);
    storeServerMemory('', 6144, store);
    storeServerMemory('c', Number.NaN, store);
    storeServerMemory('d', '8192', store);
    storeServerMemory('e', 5120, store);
    expect(JSON.parse(store.getItem(STORAGE_KEYS.serverMemory)!)).toEqual({ a: 6144, e: 5120 });
    expect(readServerMemory('a', store)).toBe(6144);
    expect(readServerMemory('b', store)).toBeUndefined();
    store.setItem(STORAGE_KEYS.serverMemory, '{broken');
    expect(readServerMemory('a', store)).toBeUndefined();
    storeServerMemory('f', 4096, store);
    expect(JSON.parse(store.getItem(STORAGE_KEYS.serverMemory)!)).toEqual({ f: 4096 });
    store.setItem(STORAGE_KEYS.serverMemory, '{"low": 512}');
    expect(readServerMemory('low', store)).toBeUndefined();
  });
});

describe('play statistics', () => {
  const key = 'quillon-instance-stats-v1:inst';
  it.each([
    ['absent', null, { playedMs: 0 }],
    ['not JSON', 'x', { playedMs: 0 }],
    ['negative time', '{"playedMs": -50}', { playedMs: 0 }],
    ['text time and bad edition', '{"playedMs": "90", "lastPlayedEdition": "lite", "lastPlayedAt": 5}', { playedMs: 0 }],
    ['full record', '{"playedMs": 120000, "lastPlayedAt": "2026-01-01T00:00:00.000Z", "lastPlayedEdition": "light", "crashedAt": "x"}',
      { playedMs: 120000, lastPlayedAt: '2026-01-01T00:00:00.000Z', lastPlayedEdition: 'light', crashedAt: 'x' }],
  ])('reads %s', (_name, stored, expected) => {
    const store = stored === null ? memoryStore() : storeWith({ [key]: stored });
    expect(readInstanceStats('inst', store)).toEqual(expected);
  });

  it('launch, exit and crash marks', () => {
    const store = memoryStore();
    const t0 = Date.parse('2026-05-01T10:00:00.000Z');
    recordLaunchStart('inst', 'full', store, () => t0);
    expect(readInstanceStats('inst', store)).toEqual({ playedMs: 0, lastPlayedAt: '2026-05-01T10:00:00.000Z', lastPlayedEdition: 'full' });

    recordSessionEnd('inst', 90_000, false, store, () => t0 + 90_000);
    recordSessionEnd('inst', -5, false, store, () => t0 + 91_000);
    recordSessionEnd('inst', undefined, false, store, () => t0 + 92_000);
    recordSessionEnd('inst', Number.POSITIVE_INFINITY, false, store, () => t0 + 93_000);
    let stats = readInstanceStats('inst', store);
    expect(stats.playedMs).toBe(90_000);
    expect(stats.lastPlayedAt).toBe('2026-05-01T10:00:00.000Z');
    expect(stats.crashedAt).toBeUndefined();

    recordSessionEnd('inst', 1000, true, store, () => t0 + 100_000);
    stats = readInstanceStats('inst', store);
    expect(stats.crashedAt).toBe('2026-05-01T10:01:40.000Z');
    expect(stats.playedMs).toBe(91_000);
    clearCrashMark('inst', store);
    expect(readInstanceStats('inst', store)).toEqual({ playedMs: 91_000, lastPlayedAt: '2026-05-01T10:00:00.000Z', lastPlayedEdition: 'full' });
  });

  it.each([
    ['a clean exit', { success: true, elapsed_ms: 60_000, crash_report: '/g/crash-reports/a.txt' }, 60_000, false],
    ['a failed exit with a crash report', { success: false, elapsed_ms: 5_000, crash_report: '/g/crash-reports/a.txt' }, 5_000, true],
    ['a failed exit without a crash report', { success: false, elapsed_ms: 5_000, crash_report: null }, 5_000, false],
    ['an exit without elapsed time', { success: false, elapsed_ms: null, crash_report: '' }, 0, false],
  ])('the exit event: %s', (_name, exit, playedMs, crashed) => {
    const store = memoryStore();
    const stats = recordGameExit({ instance_uuid: 'inst', ...exit }, store, () => 0);
    expect(stats.playedMs).toBe(playedMs);
    expect(readInstanceStats('inst', store).crashedAt !== undefined).toBe(crashed);
  });

  it('the light suggestion stays hidden once declined', () => {
    const store = memoryStore();
    expect(isLightSuggestionHidden('inst', store)).toBe(false);
    hideLightSuggestion('inst', store);
    expect(store.getItem('quillon-light-suggestion-v1:inst')).toBe('hidden');
    expect(isLightSuggestionHidden('inst', store)).toBe(true);
    expect(isLightSuggestionHidden('other', store)).toBe(false);
  });

  it('an exit without an earlier launch sets the last-played time to now', () => {
    const store = memoryStore();
    recordSessionEnd('fresh', 60_000, false, store, () => Date.parse('2026-05-02T00:00:00.000Z'));
    expect(readInstanceStats('fresh', store)).toEqual({ playedMs: 60_000, lastPlayedAt: '2026-05-02T00:00:00.000Z' });
  });

  it('a refused write leaves the caller with the new values', () => {
    const store = refusingStore();
    expect(recordSessionEnd('inst', 5000, false, store, () => 0).playedMs).toBe(5000);
  });
});

describe('time texts', () => {
  const MIN = 60_000;
  it.each([
    [0, 'Aún no has jugado'],
    [59_999, 'Aún no has jugado'],
    [-10 * MIN, 'Aún no has jugado'],
    [Number.NaN, 'Aún no has jugado'],
    [MIN, '1 min'],
    [59 * MIN, '59 min'],
    [60 * MIN, '1 h'],
    [90 * MIN, '1 h 30 min'],
    [120 * MIN, '2 h'],
    [125 * MIN + 59_000, '2 h 5 min'],
  ])('playTimeText(%j)', (ms, expected) => {
    expect(playTimeText(ms)).toBe(expected);
  });
});
