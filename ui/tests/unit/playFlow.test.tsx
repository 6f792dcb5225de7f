// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtInInstances, type InstanceRecord } from '../../src/library/look';
import { type PlayFlow, usePlayFlow } from '../../src/play/usePlayFlow';
import { type PlayState, usePlayState } from '../../src/play/usePlayState';
import { builtInStatus, type ServerStatus } from '../../src/status/model';
import type { CorePort } from '../../src/storage/corePort';
import type { AuthState } from '../../src/storage/profile';
import { memoryStore } from '../../src/storage/store';
import { readServerMemory } from '../../src/storage/instances';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const OPEN: ServerStatus = {
  ...builtInStatus(),
  is_fallback: undefined,
  servers: builtInStatus().servers.map((server) => ({ ...server, state: 'Abierto', online: true, can_play: true, play_blocked_reason: null })),
};
const SIGNED_IN: AuthState = { status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'p1', name: 'Arboleda' } };
const SETTINGS = { backend_url: 'http://127.0.0.1:9', java_path: 'Auto detectar Java/GraalVM', microsoft_client_id: 'cid', memory_mb: 4096, use_server_memory: false };

interface Pending {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A core whose answers the test gives one by one; install_state answers at once with nothing held.
function heldCore() {
  const pending: Pending[] = [];
  const core: CorePort = {
    isDesktopShell: () => true,
    invoke: <T,>(command: string, args: Record<string, unknown> = {}) => {
      if (command === 'install_state') return Promise.resolve({ status: 'not_installed', progress: 0 } as T);
      return new Promise<T>((resolve, reject) => pending.push({ command, args, resolve: resolve as (value: unknown) => void, reject }));
    },
    listen: async () => () => {},
    appVersion: async () => '0.1.0',
  };
  const next = (command: string) => pending.find((entry) => entry.command === command)!;
  return { core, pending, next };
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function mountFlow(core: CorePort, instances: InstanceRecord[], pingAnswer: Promise<{ reachable: boolean; host: string; friendly_message: string }> = Promise.resolve({ reachable: true, host: 'h', friendly_message: 'ok' })) {
  const seen: { flow: PlayFlow | null; play: PlayState | null; presence: string[] } = { flow: null, play: null, presence: [] };
  const store = memoryStore();
  function Probe() {
    const play = usePlayState({ core, store, instances, selectedId: '', selectedEditions: {}, setInstances: () => {}, presence: () => {}, logError: () => {} });
    seen.play = play;
    seen.flow = usePlayFlow({
      core,
      store,
      auth: SIGNED_IN,
      settings: SETTINGS,
      play,
      instances,
      selectedId: '',
      selectedEditions: {},
      setInstances: () => {},
      onBan: () => {},
      onSignOut: () => {},
      publishStatus: (record) => record,
      onRecentlyPlayed: () => {},
      recentlyPlayed: [],
      fetchStatus: async () => OPEN,
      ping: () => pingAnswer,
      presence: (state) => seen.presence.push(state),
      logError: () => {},
      timers: { setInterval: () => 0, clearInterval: () => {} },
    });
    return null;
  }
  root = createRoot(document.createElement('div'));
  act(() => root!.render(<Probe />));
  return seen;
}

const [COBBLE, RPG] = builtInInstances();

describe('one operation at a time', () => {
  it('a second Play during a preparation sends nothing and gives the notice; the first ends normally', async () => {
    const { core, pending, next } = heldCore();
    const seen = mountFlow(core, [COBBLE, RPG]);
    let first!: Promise<void>;
    act(() => {
      first = seen.flow!.launchInstance(COBBLE);
    });
    // The operation is current at once, before anything was awaited.
    expect(seen.flow!.activeDownload).toEqual({ installationId: 'quillon-cobble', name: 'COBBLE QUILLON', edition: 'full', paused: false, cancelling: false, controllable: false });
    await act(async () => {
      await seen.flow!.launchInstance(RPG, 'light');
    });
    expect(seen.flow!.downloadNotice).toBe('Ya hay una instancia en curso. Termínala o cancélala antes de iniciar otra.');
    await act(async () => {});
    await act(async () => {});
    expect(pending.map((entry) => entry.command)).toEqual(['prepare_instance']);
    expect(seen.play!.allInstallStates['quillon-rpg-light']?.message).not.toBe('Verificando manifest');
    expect(seen.flow!.activeDownload?.controllable).toBe(true);

    // Pause: recorded with the installation id; the bar follows the reply.
    let control!: Promise<void>;
    act(() => {
      control = seen.flow!.controlDownload('pause');
    });
    expect(next('control_instance_download').args).toEqual({ installationId: 'quillon-cobble', action: 'pause' });
    await act(async () => {
      next('control_instance_download').resolve(null);
      await control;
    });
    expect(seen.flow!.activeDownload).toMatchObject({ paused: true, cancelling: false });
    expect(seen.flow!.downloadNotice).toBe('');

    // A failing resume shows its text and leaves the labels as they were.
    pending.length = 1;
    act(() => {
      control = seen.flow!.controlDownload('resume');
    });
    await act(async () => {
      next('control_instance_download').reject(new Error('La descarga ya terminó o todavía no comenzó'));
      await control;
    });
    expect(seen.flow!.downloadNotice).toBe('La descarga ya terminó o todavía no comenzó');
    expect(seen.flow!.activeDownload).toMatchObject({ paused: true, cancelling: false });

    // Cancel during the preparation: the core fails the command with its cancel text.
    await act(async () => {
      next('prepare_instance').reject(new Error('Descarga cancelada. Puedes volver a instalar cuando quieras.'));
      await first;
    });
    expect(seen.flow!.activeDownload).toBeNull();
    expect(seen.play!.allInstallStates['quillon-cobble']).toMatchObject({ status: 'error', progress: 0, message: 'Descarga cancelada. Puedes volver a instalar cuando quieras.' });
    expect(seen.presence).toEqual(['downloading', 'launcher', 'launcher']);
    // A control after the end sends nothing.
    const before = pending.length;
    await act(async () => seen.flow!.controlDownload('cancel'));
    expect(pending.length).toBe(before);
  });

  it('a successful launch leaves the game running and the presence playing when the operation ends', async () => {
    const { core, next } = heldCore();
    const seen = mountFlow(core, [COBBLE]);
    let run!: Promise<void>;
    act(() => {
      run = seen.flow!.launchInstance(COBBLE);
    });
    await vi.waitFor(() => expect(next('prepare_instance')).toBeDefined());
    await act(async () => next('prepare_instance').resolve({ status: 'ready', progress: 100, message: 'Instancia lista', downloaded: true }));
    await vi.waitFor(() => expect(next('launch_instance')).toBeDefined());
    expect(next('launch_instance').args.memoryMb).toBe(5120);
    await act(async () => {
      next('launch_instance').resolve({ pid: 99 });
      await run;
    });
    expect(seen.play!.runningInstanceId).toBe('quillon-cobble');
    expect(seen.play!.allInstallStates['quillon-cobble']).toMatchObject({ status: 'ready', message: 'Minecraft iniciado (99)' });
    expect(seen.presence).toEqual(['downloading', 'playing', 'playing']);
  });

  it('the buttons stay off during the reachability check', async () => {
    const { core } = heldCore();
    let answerPing: (value: { reachable: boolean; host: string; friendly_message: string }) => void = () => {};
    const seen = mountFlow(core, [COBBLE], new Promise((resolve) => (answerPing = resolve)));
    let run!: Promise<void>;
    act(() => {
      run = seen.flow!.launchInstance(COBBLE);
    });
    await act(async () => {});
    expect(seen.play!.allInstallStates['quillon-cobble']?.progress).toBe(50);
    expect(seen.flow!.activeDownload?.controllable).toBe(false);
    await act(async () => {
      answerPing({ reachable: false, host: 'h', friendly_message: 'No se pudo conectar con el servidor (h).' });
      await run;
    });
    expect(seen.play!.allInstallStates['quillon-cobble']).toMatchObject({ status: 'error', progress: 0, message: 'No se pudo conectar con el servidor (h).' });
    expect(seen.flow!.activeDownload).toBeNull();
  });
});

describe('the memory prefetch of the selected instance', () => {
  const cases: Array<[string, () => Promise<unknown>, number | undefined, string[]]> = [
    ['a published 6144 is stored and shown', async () => ({ memory_mb: 6144 }), 6144, []],
    ['below 1024 is ignored', async () => ({ memory_mb: 512 }), undefined, []],
    ['a premium refusal is not logged', async () => Promise.reject(new Error('backend rechazo manifest de instancia: 403. Requiere una cuenta de Microsoft')), undefined, []],
    ['another failure is logged', async () => Promise.reject(new Error('sin conexión')), undefined, ['instance_manifest.memory.prefetch']],
  ];
  it.each(cases)('%s', async (_name, answer, memory, logged) => {
    const calls: Array<Record<string, unknown>> = [];
    const core: CorePort = {
      isDesktopShell: () => true,
      invoke: <T,>(command: string, args: Record<string, unknown> = {}) => {
        if (command === 'instance_manifest') {
          calls.push(args);
          return answer() as Promise<T>;
        }
        return Promise.resolve({ status: 'not_installed' } as T);
      },
      listen: async () => () => {},
      appVersion: async () => '0.1.0',
    };
    const store = memoryStore();
    const log: string[] = [];
    let list = [RPG];
    function Probe() {
      const play = usePlayState({ core, store, instances: list, selectedId: 'quillon-rpg', selectedEditions: {}, setInstances: () => {}, presence: () => {}, logError: () => {} });
      usePlayFlow({
        core, store, auth: SIGNED_IN, settings: { ...SETTINGS, use_server_memory: true }, play, instances: list, selectedId: 'quillon-rpg', selectedEditions: {},
        setInstances: (update) => (list = update(list)), onBan: () => {}, onSignOut: () => {}, publishStatus: (record) => record,
        onRecentlyPlayed: () => {}, recentlyPlayed: [], presence: () => {}, logError: (context) => log.push(context),
      });
      return null;
    }
    root = createRoot(document.createElement('div'));
    act(() => root!.render(<Probe />));
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => {});
    expect(calls[0]).toEqual({ instanceUuid: 'quillon-rpg', backendUrl: 'http://127.0.0.1:9', profileId: 'p1', profileName: 'Arboleda' });
    expect(list[0].memory_mb).toBe(memory ?? RPG.memory_mb);
    expect(readServerMemory('quillon-rpg', store)).toBe(memory);
    expect(log).toEqual(logged);
  });
});
