// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { MODPACK_MANUAL_MISSING, MODPACK_ORIGIN_REFUSED } from '../../src/errors/classify';
import { builtInInstances, type InstanceRecord } from '../../src/library/look';
import {
  type InstallState,
  applyStateReply,
  isStaleReply,
  manualsAfterModpack,
  mergeInstallState,
  readGameExit,
  readModpackProgress,
  readPackwizProgress,
  statesAfterExit,
  statesAfterModpack,
  statesAfterModpackVersions,
  statesAfterPackwiz,
} from '../../src/play/installStates';
import { type PlayState, usePlayState } from '../../src/play/usePlayState';
import type { CorePort } from '../../src/storage/corePort';
import { readInstanceStats } from '../../src/storage/instances';
import { type KeyValueStore, memoryStore } from '../../src/storage/store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = Date.parse('2026-12-01T10:00:00Z');

describe('merging the interface own records', () => {
  const cases: Array<[string, InstallState | undefined, InstallState, boolean]> = [
    ['a checking record after a downloaded state stays downloaded', { status: 'ready', downloaded: true }, { status: 'checking', progress: 12 }, true],
    ['an error record after a ready state without the member stays downloaded', { status: 'ready' }, { status: 'error', progress: 0 }, true],
    ['a progress record after null downloaded and a ready status', { status: 'ready', downloaded: null }, { status: 'downloading', progress: 30 }, true],
    ['a progress record over a never downloaded state', { status: 'not_installed', downloaded: false }, { status: 'downloading', progress: 30 }, false],
    ['a ready record is downloaded', { status: 'not_installed', downloaded: false }, { status: 'ready', progress: 100 }, true],
    ['the new record own value wins', { status: 'ready', downloaded: true }, { status: 'not_installed', downloaded: false }, false],
    ['nothing held and an error', undefined, { status: 'error' }, false],
  ];
  it.each(cases)('%s', (_name, previous, next, downloaded) => {
    const merged = mergeInstallState(previous, next);
    expect(merged.downloaded).toBe(downloaded);
    expect([merged.status, merged.progress]).toEqual([next.status, next.progress]);
  });
});

describe('ignoring stale replies', () => {
  const downloading55: InstallState = { status: 'downloading', progress: 55, updated_at: '2026-12-01T10:00:00Z' };
  const cases: Array<[string, InstallState | undefined, InstallState, boolean, boolean]> = [
    ['nothing held takes even a regressing reply', undefined, { status: 'not_installed' }, true, false],
    ['while polling, a disk "ready" is ignored', downloading55, { status: 'ready', progress: 100 }, true, true],
    ['while polling, "not_installed" is ignored', downloading55, { status: 'not_installed', progress: 0 }, true, true],
    ['while polling, 40 % after 55 % is ignored', downloading55, { status: 'downloading', progress: 40 }, true, true],
    ['while polling, 60 % after 55 % is taken', downloading55, { status: 'downloading', progress: 60 }, true, false],
    ['while polling, an equal progress in checking is taken', downloading55, { status: 'checking', progress: 55 }, true, false],
    ['while polling, an error is taken', downloading55, { status: 'error', progress: 0 }, true, false],
    ['while polling over a held error, "ready" is taken', { status: 'error', progress: 0 }, { status: 'ready', progress: 100 }, true, false],
    ['not polled, "ready" over downloading is taken', downloading55, { status: 'ready', progress: 100 }, false, false],
    ['an older updated_at is ignored even when not polled', downloading55, { status: 'ready', updated_at: '2026-12-01T09:59:59Z' }, false, true],
    ['an older updated_at is ignored even for an error', downloading55, { status: 'error', updated_at: '2026-12-01T09:00:00Z' }, true, true],
    ['a newer updated_at does not beat the polling rules', downloading55, { status: 'ready', updated_at: '2026-12-01T11:00:00Z' }, true, true],
    ['an unreadable date falls back to the other rules', { ...downloading55, updated_at: 'ayer' }, { status: 'ready', updated_at: '2026-12-01T09:00:00Z' }, false, false],
  ];
  it.each(cases)('%s', (_name, held, reply, polled, stale) => {
    expect(isStaleReply(held, reply, polled)).toBe(stale);
  });

  it('a stale reply only brings its downloaded member, null included, when it differs', () => {
    const states = { 'quillon-rpg': { ...downloading55, message: 'Descargando', downloaded: true } };
    const withNull = applyStateReply(states, 'quillon-rpg', { status: 'ready', downloaded: null }, true);
    expect(withNull['quillon-rpg']).toEqual({ ...states['quillon-rpg'], downloaded: null });
    // Without the member, or with the same value, the map is the same object.
    expect(applyStateReply(states, 'quillon-rpg', { status: 'ready' }, true)).toBe(states);
    expect(applyStateReply(states, 'quillon-rpg', { status: 'ready', downloaded: true }, true)).toBe(states);
    // A fresh reply replaces the whole record; something other than a record changes nothing.
    expect(applyStateReply(states, 'quillon-rpg', { status: 'ready', progress: 100 }, false)['quillon-rpg']).toEqual({ status: 'ready', progress: 100 });
    expect(applyStateReply(states, 'quillon-rpg', 'ready', false)).toBe(states);
  });

  it("a failure the core recorded is the player's sentence, its text kept beside it", () => {
    const reply = { status: 'error', progress: 0, message: '[modpack] Origen de descarga no permitido: 127.0.0.1' };
    expect(applyStateReply({}, 'quillon-rpg', reply, false)['quillon-rpg']).toEqual({ ...reply, message: MODPACK_ORIGIN_REFUSED, core_message: reply.message });
    const prepared = { status: 'error', progress: 0, message: 'Error preparando instancia: descarga fallo: [url] 404 Not Found' };
    expect(applyStateReply({}, 'quillon-rpg', prepared, false)['quillon-rpg'].message).toBe(
      'Un archivo publicado ya no existe en el backend. Revisa la release en el panel admin.',
    );
    // Progress texts are the core's own and stay.
    expect(applyStateReply({}, 'quillon-rpg', { status: 'downloading', message: 'Descargando assets' }, false)['quillon-rpg'].message).toBe('Descargando assets');
  });
});

describe('the core events', () => {
  const exits: Array<[string, unknown, { key: string; status: string; message: string; crashed: boolean }]> = [
    ['a clean exit', { instance_uuid: 'quillon-rpg', modpack_id: 'quillon-rpg-light', exit_code: 0, success: true, elapsed_ms: 60000, crash_report: null },
      { key: 'quillon-rpg-light', status: 'ready', message: 'Minecraft cerrado', crashed: false }],
    ['code 1 with a crash report', { instance_uuid: 'quillon-rpg', modpack_id: null, exit_code: 1, success: false, crash_report: '/x/crash-reports/crash-1.txt' },
      { key: 'quillon-rpg', status: 'error', message: 'Minecraft se cerró inesperadamente (código 1)', crashed: true }],
    ['code null', { instance_uuid: 'quillon-rpg', exit_code: null, success: false, crash_report: null },
      { key: 'quillon-rpg', status: 'error', message: 'Minecraft se cerró inesperadamente', crashed: false }],
    ['wrongly typed members', { instance_uuid: 'quillon-rpg', exit_code: '1', success: 'true', crash_report: 7 },
      { key: 'quillon-rpg', status: 'error', message: 'Minecraft se cerró inesperadamente', crashed: false }],
  ];
  it.each(exits)('"minecraft-exited": %s', (_name, payload, expected) => {
    const exit = readGameExit(payload)!;
    expect([exit.stateKey, exit.message, exit.crashed]).toEqual([expected.key, expected.message, expected.crashed]);
    const states = statesAfterExit({ [expected.key]: { status: 'ready', downloaded: true, release_id: 'r1' } }, exit);
    expect(states[expected.key]).toEqual({ instance_uuid: 'quillon-rpg', status: expected.status, progress: 100, message: expected.message, downloaded: true });
  });

  it('payloads that are not records or name nothing are dropped', () => {
    for (const payload of [null, 'x', 3, [], {}, { instance_uuid: 5 }]) {
      expect(readGameExit(payload)).toBeUndefined();
      expect(readPackwizProgress(payload)).toBeUndefined();
      expect(readModpackProgress(payload)).toBeUndefined();
    }
  });

  const packwiz: Array<[string, string, InstallState | undefined, string, boolean]> = [
    ['ready is done', 'ready', { status: 'downloading', downloaded: false }, 'ready', true],
    ['offline is done', 'offline', undefined, 'ready', true],
    ['downloading keeps a previous downloaded', 'downloading', { status: 'checking', downloaded: true }, 'downloading', true],
    ['checking after a ready state counts as downloaded', 'checking', { status: 'ready' }, 'downloading', true],
    ['checking with nothing held', 'checking', undefined, 'downloading', false],
  ];
  it.each(packwiz)('"packwiz-progress": %s', (_name, step, previous, status, downloaded) => {
    const event = readPackwizProgress({ instance_uuid: 'evento-1', step, percent: 40, message: 'Sincronizando', file_name: null })!;
    const states = statesAfterPackwiz(previous ? { 'evento-1': previous } : {}, event, NOW);
    expect(states['evento-1']).toEqual({ instance_uuid: 'evento-1', status, progress: 40, message: 'Sincronizando', updated_at: '2026-12-01T10:00:00.000Z', downloaded });
  });

  const phases: Array<[string, string, string, string, string?]> = [
    ['listo', 'listo', '[modpack] Modpack listo', 'ready'],
    // a failure shows the player's sentence and keeps the core's text beside it
    ['the manual tag and its blanks', 'descarga_manual', '[modpack-manual]   Descarga 2 archivos', 'error', MODPACK_MANUAL_MISSING],
    ['error', 'error', '[modpack] Origen de descarga no permitido: 127.0.0.1', 'error', MODPACK_ORIGIN_REFUSED],
    ['comprobando', 'comprobando', '[modpack]Comprobando', 'checking'],
    ['sin_instalar', 'sin_instalar', 'No instalado', 'not_installed'],
    ['any other phase downloads', 'aplicando', 'Aplicando [modpack] cambios', 'downloading'],
  ];
  it.each(phases)('"modpack-progress": %s', (_name, fase, mensaje, status, shown?: string) => {
    const event = readModpackProgress({ instance_uuid: 'quillon-rpg-light', fase, porcentaje: 40, mensaje, manuales: [] })!;
    const held = { instance_uuid: 'quillon-rpg-light', status: 'not_installed', release_id: 'r1', downloaded: false };
    const state = statesAfterModpack({ 'quillon-rpg-light': held }, event, NOW)['quillon-rpg-light'];
    const message = shown ?? mensaje.replace(/^\[modpack(-manual)?\]\s*/, '');
    expect(state).toEqual({
      ...held, status, progress: 40, message, updated_at: '2026-12-01T10:00:00.000Z', downloaded: fase === 'listo',
      ...(shown ? { core_message: mensaje } : {}),
    });
    // A later report of the same installation drops the earlier failure's text.
    const next = statesAfterModpack({ 'quillon-rpg-light': state }, readModpackProgress({ instance_uuid: 'quillon-rpg-light', fase: 'comprobando', mensaje: 'x' })!, NOW);
    expect(next['quillon-rpg-light'].core_message).toBeUndefined();
  });

  it('"modpack-progress": the tag goes only at the start, with its blanks', () => {
    expect(readModpackProgress({ instance_uuid: 'a', mensaje: '[modpack-manual] \t Baja el archivo' })!.message).toBe('Baja el archivo');
    expect(readModpackProgress({ instance_uuid: 'a', mensaje: 'Fase [modpack] final' })!.message).toBe('Fase [modpack] final');
  });

  it('"modpack-progress": the manual list is set on descarga_manual and cleared on listo only', () => {
    const manuals = [{ path: 'mods/a.jar', file_name: 'a.jar' }, 'basura'];
    let lists = manualsAfterModpack({}, readModpackProgress({ instance_uuid: 'quillon-rpg', fase: 'descarga_manual', manuales: manuals })!);
    expect(lists).toEqual({ 'quillon-rpg': [{ path: 'mods/a.jar', file_name: 'a.jar' }] });
    lists = manualsAfterModpack(lists, readModpackProgress({ instance_uuid: 'quillon-rpg', fase: 'descarga', porcentaje: 50 })!);
    expect(lists['quillon-rpg']).toHaveLength(1);
    lists = manualsAfterModpack(lists, readModpackProgress({ instance_uuid: 'quillon-rpg', fase: 'listo' })!);
    expect(lists).toEqual({});
  });
});

describe('the modpack-update marker', () => {
  const rpg = { ...builtInInstances()[1], release_version: '1.4.0' } as InstanceRecord;
  const entry = (version: string, uuid = 'quillon-rpg') => [{ uuid, name: '', version, minecraft_version: '', loader: '', loader_version: '', updated_at: '' }];
  const cases: Array<[string, ReturnType<typeof entry>, string | undefined, InstallState | undefined]> = [
    ['another version marks the installation, downloaded kept', entry(' 1.5.0 '), undefined,
      { instance_uuid: 'quillon-rpg', status: 'not_installed', progress: 0, message: 'Actualización de modpack disponible (1.5.0)', updated_at: '2026-12-01T10:00:00.000Z', downloaded: true }],
    ['equal versions mark nothing', entry('1.4.0'), undefined, undefined],
    ['a blank version marks nothing', entry('  '), undefined, undefined],
    ['the operation in progress is left alone', entry('1.5.0'), 'quillon-rpg', undefined],
    ['the upper-case id of the entry still matches', entry('1.5.0', 'QUILLON-RPG'), 'quillon-cobble',
      { instance_uuid: 'quillon-rpg', status: 'not_installed', progress: 0, message: 'Actualización de modpack disponible (1.5.0)', updated_at: '2026-12-01T10:00:00.000Z', downloaded: true }],
  ];
  it.each(cases)('%s', (_name, modpacks, current, expected) => {
    const held = { status: 'ready', progress: 100, message: 'Instancia lista' };
    const states = statesAfterModpackVersions({ 'quillon-rpg': held }, modpacks, [rpg], { 'quillon-rpg': 'full' }, current, NOW);
    expect(states['quillon-rpg']).toEqual(expected ?? held);
  });

  it('follows the instance current edition', () => {
    const states = statesAfterModpackVersions({}, entry('1.5.0', 'quillon-rpg-light'), [rpg], { 'quillon-rpg': 'light' }, undefined, NOW);
    expect(Object.keys(states)).toEqual(['quillon-rpg-light']);
    expect(statesAfterModpackVersions({}, entry('1.5.0', 'quillon-rpg-light'), [rpg], { 'quillon-rpg': 'full' }, undefined, NOW)).toEqual({});
  });
});

// ---- the hook against a scripted core port ----

interface Held {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

function scriptedPort() {
  const held: Held[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const presence: string[] = [];
  const core: CorePort = {
    isDesktopShell: () => true,
    invoke: <T,>(command: string, args: Record<string, unknown> = {}) => {
      if (command !== 'install_state') return Promise.reject(new Error(`unexpected ${command}`));
      return new Promise<T>((resolve, reject) => held.push({ args, resolve: resolve as (value: unknown) => void, reject }));
    },
    listen: async <T,>(event: string, handler: (payload: T) => void) => {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
    appVersion: async () => '0.1.0',
  };
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.(payload));
  return { core, held, handlers, emit, presence };
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function mountPlay(core: CorePort, store: KeyValueStore, presence: string[], initial: InstanceRecord[]) {
  const seen: { play: PlayState | null; instances: InstanceRecord[]; setList: (list: InstanceRecord[]) => void } = { play: null, instances: initial, setList: () => {} };
  function Probe() {
    const [instances, setInstances] = useState(initial);
    seen.instances = instances;
    seen.setList = setInstances;
    seen.play = usePlayState({
      core,
      store,
      instances,
      selectedId: '',
      selectedEditions: {},
      setInstances,
      presence: (state) => presence.push(state),
      logError: () => {},
      now: () => NOW,
    });
    return null;
  }
  root = createRoot(document.createElement('div'));
  act(() => root!.render(<Probe />));
  return seen;
}

const flush = () => act(async () => {});

describe('the install-state sweep and the events in the main state', () => {
  const list = builtInInstances();

  it('reads one installation after another, stores each reply as it arrives, and stops when the pairs change', async () => {
    const { core, held } = scriptedPort();
    const seen = mountPlay(core, memoryStore(), [], list);
    await flush();
    expect(held.map((entry) => entry.args)).toEqual([{ instanceUuid: 'quillon-cobble', edition: 'full' }]);
    await act(async () => held[0].resolve({ status: 'ready', downloaded: true }));
    // Stored before the sweep has ended.
    expect(seen.play!.allInstallStates['quillon-cobble']).toEqual({ status: 'ready', downloaded: true });
    expect(seen.play!.installStates['quillon-cobble']).toEqual({ status: 'ready', downloaded: true });
    expect(held.map((entry) => entry.args)).toEqual([
      { instanceUuid: 'quillon-cobble', edition: 'full' },
      { instanceUuid: 'quillon-cobble', edition: 'light' },
    ]);
    // A new list with other pairs while the second read is outstanding: the old sweep reads nothing more.
    const next = [list[2]];
    act(() => seen.setList(next));
    await flush();
    const vanillaFull = held.length - 1;
    expect(held[vanillaFull].args).toEqual({ instanceUuid: 'quillon-vanilla', edition: 'full' });
    await act(async () => held[1].resolve({ status: 'not_installed' }));
    await act(async () => held[vanillaFull].resolve({ status: 'ready' }));
    expect(held.slice(vanillaFull + 1).map((entry) => entry.args)).toEqual([{ instanceUuid: 'quillon-vanilla', edition: 'light' }]);
    // The outstanding reply of the old sweep was still stored.
    expect(seen.play!.allInstallStates['quillon-cobble-light']).toEqual({ status: 'not_installed' });
    // The same pairs again (a reloaded list) start nothing.
    const before = held.length;
    act(() => seen.setList([{ ...list[2], online_players: 9 }]));
    await flush();
    expect(held.length).toBe(before);
  });

  it('a failed read changes nothing', async () => {
    const { core, held } = scriptedPort();
    const seen = mountPlay(core, memoryStore(), [], [list[2]]);
    await flush();
    await act(async () => held[0].reject(new Error('base de datos bloqueada')));
    expect(seen.play!.allInstallStates).toEqual({});
    expect(held).toHaveLength(2);
  });

  it('while polled, a regressing reply is kept out', async () => {
    const { core, held } = scriptedPort();
    const seen = mountPlay(core, memoryStore(), [], [{ ...list[2], available_editions: ['full'] }]);
    await flush();
    await act(async () => held[0].resolve({ status: 'downloading', progress: 55 }));
    act(() => seen.play!.startPolling('quillon-vanilla'));
    void seen.play!.readInstallState('quillon-vanilla');
    await flush();
    await act(async () => held[1].resolve({ status: 'downloading', progress: 40 }));
    expect(seen.play!.allInstallStates['quillon-vanilla'].progress).toBe(55);
    act(() => seen.play!.stopPolling('quillon-vanilla'));
    void seen.play!.readInstallState('quillon-vanilla');
    await flush();
    await act(async () => held[2].resolve({ status: 'downloading', progress: 40 }));
    expect(seen.play!.allInstallStates['quillon-vanilla'].progress).toBe(40);
  });

  it('a game exit records the session, clears the running instance and marks the list ready', async () => {
    const { core, emit } = scriptedPort();
    const store = memoryStore();
    const presence: string[] = [];
    const seen = mountPlay(core, store, presence, list.map((instance) => (instance.uuid === 'quillon-rpg' ? { ...instance, status: 'running' } : instance)));
    await flush();
    act(() => seen.play!.setRunningInstanceId('quillon-rpg'));
    emit('minecraft-exited', { instance_uuid: 'quillon-rpg', modpack_id: 'quillon-rpg-light', exit_code: 1, success: false, elapsed_ms: 120000, crash_report: '/c/crash-1.txt' });
    expect(presence).toEqual(['launcher']);
    expect(seen.play!.runningInstanceId).toBeUndefined();
    expect(seen.play!.allInstallStates['quillon-rpg-light']).toMatchObject({ status: 'error', progress: 100, message: 'Minecraft se cerró inesperadamente (código 1)' });
    expect(seen.instances.find((instance) => instance.uuid === 'quillon-rpg')).toMatchObject({ status: 'ready', progress: 100 });
    const stats = readInstanceStats('quillon-rpg', store);
    expect(stats.playedMs).toBe(120000);
    expect(stats.crashedAt).toBeDefined();
    // Another instance's exit leaves the running one.
    act(() => seen.play!.setRunningInstanceId('quillon-cobble'));
    emit('minecraft-exited', { instance_uuid: 'quillon-rpg', success: true });
    expect(seen.play!.runningInstanceId).toBe('quillon-cobble');
  });

  it('progress events move the map, the manual list and (packwiz only) the list', async () => {
    const { core, emit } = scriptedPort();
    const seen = mountPlay(core, memoryStore(), [], list);
    await flush();
    emit('packwiz-progress', { instance_uuid: 'quillon-vanilla', step: 'downloading', percent: 30, message: 'Bajando' });
    expect(seen.instances.find((instance) => instance.uuid === 'quillon-vanilla')).toMatchObject({ status: 'downloading', progress: 30 });
    emit('modpack-progress', { instance_uuid: 'quillon-rpg', fase: 'descarga_manual', porcentaje: 70, mensaje: '[modpack-manual] Faltan 1', manuales: [{ path: 'mods/x.jar' }] });
    expect(seen.play!.manualDownloads).toEqual({ 'quillon-rpg': [{ path: 'mods/x.jar' }] });
    expect(seen.play!.installStates['quillon-rpg']).toMatchObject({ status: 'error', message: MODPACK_MANUAL_MISSING, core_message: '[modpack-manual] Faltan 1' });
    expect(seen.instances.find((instance) => instance.uuid === 'quillon-rpg')!.status).toBe('ready');
    emit('modpack-progress', { instance_uuid: 'quillon-rpg', fase: 'listo', porcentaje: 100, mensaje: 'Listo' });
    expect(seen.play!.manualDownloads).toEqual({});
    expect(seen.play!.installStates['quillon-rpg']).toMatchObject({ status: 'ready', downloaded: true });
  });
});
