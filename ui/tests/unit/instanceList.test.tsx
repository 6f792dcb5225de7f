// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { builtInInstances, type InstanceRecord } from '../../src/library/look';
import { type ClaimContext, claimInstanceCode, listAfterFailure, listAfterReply, mergeOfficialInstances } from '../../src/library/model';
import { type InstanceList, useInstanceList } from '../../src/library/useInstanceList';
import type { CorePort } from '../../src/storage/corePort';
import type { AuthState } from '../../src/storage/profile';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const OFFICIAL = ['quillon-cobble', 'quillon-rpg', 'quillon-vanilla'];
const PLAYER_BAN = 'backend rechazo lista de instancias: 403 Forbidden. {"ban_type":"player","reason":"trampas","error":"Cuenta baneada"}';
const DEVICE_BAN = 'backend rechazo lista de instancias: 403 Forbidden. {"ban_type":"device","reason":"multicuentas"}';
const PRIVATE: InstanceRecord = { uuid: 'evento-7f3a', display_name: 'Evento 7F3A', available_editions: ['full'] };

const byUuid = (list: InstanceRecord[], uuid: string) => list.find((instance) => instance.uuid === uuid)!;

describe('built-in official instances', () => {
  it('carry the members the play flow and the Bedrock card read', () => {
    const [cobble, rpg, vanilla] = builtInInstances();
    expect([cobble.uuid, rpg.uuid, vanilla.uuid]).toEqual(OFFICIAL);
    expect([cobble.loader, cobble.loader_version, cobble.fabric_loader_version]).toEqual(['fabric', '0.19.5', '0.19.5']);
    expect([rpg.loader, rpg.loader_version, rpg.fabric_loader_version]).toEqual(['forge', '47.4.4', '']);
    expect([cobble.memory_mb, rpg.memory_mb, vanilla.memory_mb]).toEqual([5120, 4096, 2048]);
    expect([cobble.current_release_id, vanilla.current_release_id]).toEqual(['rel-cobble-v1', 'rel-vanilla-v1']);
    expect([cobble.updated_at, vanilla.created_at, vanilla.size, rpg.size]).toEqual(['2026-10-13T00:00:00.000Z', '2026-10-14T00:00:00.000Z', 9946474, 0]);
    for (const record of [cobble, rpg, vanilla]) {
      expect([record.public, record.premium_only, record.archived, record.status, record.release_version]).toEqual([true, true, false, 'ready', 1]);
      expect(typeof record.server_address === 'string' && !String(record.server_address).includes(':')).toBe(true);
    }
    expect(vanilla.bedrock_info).toEqual({
      server_name: 'Vanilla Quillon',
      host: vanilla.server_address,
      port: 19132,
      protocol_uri: `minecraft://?addExternalServer=Vanilla%20Quillon|${vanilla.server_address}:19132`,
    });
    expect([cobble.bedrock_info, rpg.bedrock_info]).toEqual([null, null]);
    // Every call hands out fresh records: a caller's change never leaks into the next list.
    (cobble.tags as string[]).push('changed');
    expect(builtInInstances()[0].tags).toEqual(['cobble', 'pokemon', 'fabric']);
  });
});

describe('merging the reply with the official instances', () => {
  const cases: Array<{ name: string; reply: unknown[]; check: (list: InstanceRecord[]) => void }> = [
    {
      name: 'cobble-light then cobble: the full override replaces the light one',
      reply: [
        { uuid: 'quillon-cobble-light', display_name: 'x', online_players: 3, can_play: false },
        { uuid: 'quillon-cobble', display_name: 'y', online_players: 12 },
      ],
      check: (list) => {
        expect(list[0].online_players).toBe(12);
        // Members the second override lacks stay the built-in ones, not the first override's.
        expect(list[0].can_play).toBeUndefined();
      },
    },
    {
      name: 'cobble then cobble-light: the first stays',
      reply: [
        { uuid: 'quillon-cobble', display_name: 'y', online_players: 12 },
        { uuid: 'quillon-cobble-light', display_name: 'x', online_players: 3 },
      ],
      check: (list) => expect(list[0].online_players).toBe(12),
    },
    {
      name: 'rpg with a new name and status ready keeps the built-in name and status',
      reply: [{ uuid: 'quillon-rpg', display_name: 'Otro nombre', status: 'ready', launcher_label: 'Forge 9', memory_mb: 1 }],
      check: (list) => expect([list[1].display_name, list[1].status, list[1].launcher_label, list[1].memory_mb]).toEqual(['RPG QUILLON', 'ready', 'Forge 1.20.1', 4096]),
    },
    {
      name: 'rpg locked shows locked',
      reply: [{ uuid: 'quillon-rpg', display_name: 'x', status: 'locked', access_locked: true, access_lock_reason: 'premium_required' }],
      check: (list) => expect([list[1].status, list[1].access_locked, list[1].access_lock_reason]).toEqual(['locked', true, 'premium_required']),
    },
    {
      name: 'vanilla-full archived with a new date, an empty date is ignored',
      reply: [
        { uuid: 'quillon-vanilla-full', display_name: 'x', status: 'archived', updated_at: '2026-12-01T00:00:00Z' },
        { uuid: 'quillon-cobble', display_name: 'x', status: 'downloading', updated_at: '' },
      ],
      check: (list) => {
        expect([list[2].status, list[2].updated_at]).toEqual(['archived', '2026-12-01T00:00:00Z']);
        expect([list[0].status, list[0].updated_at]).toEqual(['ready', '2026-10-13T00:00:00.000Z']);
      },
    },
    {
      name: 'no official record: the three official first, then the private ones in reply order',
      reply: [PRIVATE, { uuid: 'evento-0001', display_name: 'Otro' }],
      check: (list) => expect(list.map((instance) => instance.uuid)).toEqual([...OFFICIAL, 'evento-7f3a', 'evento-0001']),
    },
    {
      name: 'an empty reply gives exactly the three official instances',
      reply: [],
      check: (list) => expect(list).toEqual(builtInInstances()),
    },
    {
      name: 'records without a uuid and lookalike uuids',
      reply: [null, 'quillon-rpg', { display_name: 'sin uuid' }, { uuid: 'quillon-cobble-beta', display_name: 'Beta' }],
      check: (list) => expect(list.map((instance) => instance.uuid)).toEqual([...OFFICIAL, 'quillon-cobble-beta']),
    },
  ];
  it.each(cases)('$name', ({ reply, check }) => check(mergeOfficialInstances(reply)));
});

const identity = { applyStatus: (list: InstanceRecord[]) => list, runningId: undefined };

describe('a reply to the list', () => {
  it('clears the ban, applies the published status and marks the running instance', () => {
    const state = { instances: [], selectedId: '', ban: { type: 'device' as const, reason: 'r', message: 'm' } };
    const next = listAfterReply(state, [PRIVATE], {
      applyStatus: (list) => list.map((instance) => ({ ...instance, online_players: 7 })),
      runningId: 'evento-7f3a',
    });
    expect(next.ban).toBeNull();
    expect(next.instances.every((instance) => instance.online_players === 7)).toBe(true);
    expect([byUuid(next.instances, 'evento-7f3a').status, byUuid(next.instances, 'evento-7f3a').progress]).toEqual(['running', 100]);
    expect(byUuid(next.instances, 'quillon-cobble').status).toBe('ready');
  });

  it.each([
    ['a kept selection stays', 'evento-7f3a', [PRIVATE], 'evento-7f3a'],
    ['a vanished selection becomes the first record', 'evento-gone', [PRIVATE], 'quillon-cobble'],
    ['nothing selected becomes the first record', '', [], 'quillon-cobble'],
  ])('%s', (_name, selectedId, reply, expected) => {
    expect(listAfterReply({ instances: builtInInstances(), selectedId, ban: null }, reply, identity).selectedId).toBe(expected);
  });
});

describe('a failed load', () => {
  const withPrivate = [...builtInInstances(), PRIVATE];
  it.each([
    { name: 'player ban', text: PLAYER_BAN, before: withPrivate, selected: 'quillon-rpg', ban: 'player', list: [], selection: '' },
    { name: 'device ban in plain words', text: 'backend rechazo lista de instancias: 403. dispositivo baneado', before: withPrivate, selected: 'quillon-rpg', ban: 'device', list: [], selection: '' },
    { name: 'a plain failure keeps the list and an official selection', text: 'error trying to connect: connection refused', before: withPrivate, selected: 'quillon-rpg', ban: null, list: [...OFFICIAL, 'evento-7f3a'], selection: 'quillon-rpg' },
    // Kept as the rule is written: even a private instance still in the kept list loses the selection.
    { name: 'a private selection falls back to the first official one', text: 'timed out', before: withPrivate, selected: 'evento-7f3a', ban: null, list: [...OFFICIAL, 'evento-7f3a'], selection: 'quillon-cobble' },
    { name: 'an empty list gets the built-in one', text: 'timed out', before: [], selected: '', ban: null, list: OFFICIAL, selection: 'quillon-cobble' },
  ])('$name', ({ text, before, selected, ban, list, selection }) => {
    const next = listAfterFailure({ instances: before, selectedId: selected, ban: null }, text);
    expect(next.ban?.type ?? null).toBe(ban);
    expect(next.instances.map((instance) => instance.uuid)).toEqual(list);
    expect(next.selectedId).toBe(selection);
  });
});

function claimContext(overrides: Partial<ClaimContext> = {}) {
  const events: string[] = [];
  const context: ClaimContext = {
    signedIn: true,
    desktop: true,
    claim: async (code) => {
      events.push(`claim ${code}`);
      return { uuid: 'evento-7f3a', display_name: 'Evento 7F3A' };
    },
    reload: async () => void events.push('reload'),
    select: (uuid) => events.push(`select ${uuid}`),
    addDemo: (record) => events.push(`add ${record.display_name}`),
    onBan: (text) => events.push(`ban ${text}`),
    logError: (where, text) => events.push(`log ${where}: ${text}`),
    failureText: (error) => (error instanceof Error ? error.message : String(error)),
    now: () => 1_800_000_000_000,
    ...overrides,
  };
  return { context, events };
}

describe('claiming an access code', () => {
  it.each([
    { name: 'blanks', code: '   ', overrides: {}, ok: false, message: 'Código requerido.', events: [] },
    { name: 'signed out', code: 'abc', overrides: { signedIn: false }, ok: false, message: 'Inicia sesión antes de reclamar una instancia.', events: [] },
    { name: 'demonstration mode', code: '  evento-x9zq ', overrides: { desktop: false }, ok: true, message: 'Instancia agregada en modo demo.', events: ['add Evento X9ZQ', 'select demo-evento-1800000000000'] },
    { name: 'success reloads before selecting', code: ' QZ-7F3A ', overrides: {}, ok: true, message: 'Instancia agregada.', events: ['claim QZ-7F3A', 'reload', 'select evento-7f3a'] },
    {
      name: 'a refused code',
      code: 'x',
      overrides: { claim: async () => Promise.reject(new Error('El código de la instancia ha expirado.')) },
      ok: false,
      message: 'El código de la instancia ha expirado.',
      events: ['log claim_instance_code: El código de la instancia ha expirado.'],
    },
    {
      name: 'a ban',
      code: 'x',
      overrides: { claim: async () => Promise.reject(new Error(DEVICE_BAN)) },
      ok: false,
      message: undefined,
      events: [`log claim_instance_code: ${DEVICE_BAN}`, `ban ${DEVICE_BAN}`],
    },
  ])('$name', async ({ code, overrides, ok, message, events: expected }) => {
    const { context, events } = claimContext(overrides);
    const result = await claimInstanceCode(code, context);
    expect(result.ok).toBe(ok);
    if (message !== undefined) expect(result.message).toBe(message);
    expect(events).toEqual(expected);
  });
});

// ---- the hook: loads, their triggers and the ban record ----

function fakeCore(answer: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const core: CorePort = {
    isDesktopShell: () => true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      return (await answer(command, args)) as T;
    },
    listen: async () => () => {},
    appVersion: async () => '0.1.26',
  };
  return { core, calls };
}

const SIGNED_IN: AuthState = { status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'p1', name: 'Arboleda' } };

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function mount(core: CorePort, initial: { auth: AuthState; backend: string }) {
  const seen: { current: InstanceList | null } = { current: null };
  function Probe({ auth, backend }: { auth: AuthState; backend: string }) {
    seen.current = useInstanceList(auth, { backend_url: backend }, core, 'quillon-cobble', { logError: () => {} });
    return null;
  }
  root = createRoot(document.createElement('div'));
  const render = (props: { auth: AuthState; backend: string }) => act(async () => root!.render(<Probe {...props} />));
  return { seen, render: async (props = initial) => render(props) };
}

async function until(check: () => boolean) {
  for (let round = 0; round < 200 && !check(); round += 1) await act(async () => new Promise((done) => setTimeout(done, 0)));
  expect(check()).toBe(true);
}

describe('the instance list hook', () => {
  it('loads with the profile and null back-end, stays pending until then, and a back-end change clears a ban', async () => {
    let fail = true;
    const { core, calls } = fakeCore(async () => {
      if (fail) throw new Error(PLAYER_BAN);
      return [PRIVATE];
    });
    const view = mount(core, { auth: SIGNED_IN, backend: '' });
    await view.render();
    await until(() => view.seen.current!.launcherBan !== null);
    expect(calls[0]).toEqual(['instances', { profileId: 'p1', profileName: 'Arboleda', backendUrl: null }]);
    expect(view.seen.current!.firstLoadPending).toBe(false);
    expect(view.seen.current!.instances).toEqual([]);
    expect(view.seen.current!.selectedId).toBe('');
    // A new back-end URL clears the ban and reloads the list with it.
    fail = false;
    await view.render({ auth: SIGNED_IN, backend: 'https://api.otra.example' });
    await until(() => view.seen.current!.instances.length === 4);
    expect(view.seen.current!.launcherBan).toBeNull();
    expect(calls.at(-1)).toEqual(['instances', { profileId: 'p1', profileName: 'Arboleda', backendUrl: 'https://api.otra.example' }]);
  });

  it('a back-end change alone clears the ban even before a reply', async () => {
    const { core } = fakeCore(async (_command, args) => (args.backendUrl === null ? Promise.reject(new Error(DEVICE_BAN)) : new Promise(() => {})));
    const view = mount(core, { auth: SIGNED_IN, backend: '' });
    await view.render();
    await until(() => view.seen.current!.launcherBan?.type === 'device');
    await view.render({ auth: SIGNED_IN, backend: 'https://api.otra.example' });
    await until(() => view.seen.current!.launcherBan === null);
  });

  it('signed out loads without a profile; the reply that arrives last wins', async () => {
    const held: Array<(value: unknown) => void> = [];
    const { core, calls } = fakeCore(() => new Promise((done) => held.push(done)));
    const view = mount(core, { auth: { status: 'signed_out', message: 'No conectado' }, backend: 'https://api.example' });
    await view.render();
    await view.render({ auth: SIGNED_IN, backend: 'https://api.example' });
    await until(() => held.length === 2);
    expect(calls.map(([, args]) => args.profileId)).toEqual([null, 'p1']);
    // The later request answers first; the earlier one, arriving last, replaces it.
    await act(async () => held[1]([PRIVATE]));
    await until(() => view.seen.current!.instances.length === 4);
    await act(async () => held[0]([]));
    await until(() => view.seen.current!.instances.length === 3);
  });
});
