// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LanguageContext } from '../../src/i18n/language';
import { installTranslator } from '../../src/i18n/translator';
import { builtInInstances, type InstanceRecord } from '../../src/library/look';
import type { InstallState } from '../../src/play/installStates';
import { DownloadControlsBar } from '../../src/play/DownloadControlsBar';
import { type LaunchDeps, defaultLaunchMemory, installStateIsCurrent, launchMemory, prepareInstallation, runLaunch } from '../../src/play/launch';
import type { ActiveDownload } from '../../src/play/usePlayFlow';
import { builtInStatus, type ServerStatus } from '../../src/status/model';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const [COBBLE, RPG, VANILLA] = builtInInstances();
const OPEN_STATUS: ServerStatus = {
  ...builtInStatus(),
  is_fallback: undefined,
  servers: builtInStatus().servers.map((server) => ({ ...server, state: 'Abierto', online: true, can_play: true, play_blocked_reason: null, short_notice: '' })),
};

describe('the memory a launch gets', () => {
  const defaults: Array<[string, string, string, number | undefined, number]> = [
    ['a light edition', 'quillon-rpg', 'light', 4096, 3072],
    ['a light installation id keeps its given memory', 'quillon-rpg-light', 'full', 4096, 4096],
    ['a light installation id without memory', 'quillon-rpg-light', 'full', undefined, 3072],
    ['the cobble light edition is raised to its floor', 'quillon-cobble', 'light', undefined, 5120],
    ['a full edition without memory', 'quillon-rpg', 'full', undefined, 6144],
    ['the cobble server without memory', 'quillon-cobble', 'full', undefined, 5120],
    ['a full edition with a published 4096', 'quillon-rpg', 'full', 4096, 4096],
    ['cobble below its floor', 'quillon-cobble-full', 'full', 2048, 5120],
  ];
  it.each(defaults)('default: %s', (_name, uuid, edition, memory, expected) => {
    expect(defaultLaunchMemory(uuid, edition, memory)).toBe(expected);
  });

  const choices: Array<[string, Parameters<typeof launchMemory>[0], number]> = [
    ['a stored 8192 wins over server and settings', { uuid: 'quillon-rpg', edition: 'full', choice: 8192, useServerMemory: true, serverDefault: 6144, settingsMemory: 4096 }, 8192],
    ['server memory off: full takes the settings', { uuid: 'quillon-rpg', edition: 'full', choice: undefined, useServerMemory: false, serverDefault: 6144, settingsMemory: 4096 }, 4096],
    ['server memory off: cobble keeps its floor', { uuid: 'quillon-cobble', edition: 'full', choice: undefined, useServerMemory: false, serverDefault: 5120, settingsMemory: 4096 }, 5120],
    ['server memory on: the default', { uuid: 'quillon-rpg', edition: 'light', choice: undefined, useServerMemory: true, serverDefault: 3072, settingsMemory: 4096 }, 3072],
  ];
  it.each(choices)('launch: %s', (_name, inputs, expected) => {
    expect(launchMemory(inputs)).toBe(expected);
  });
});

describe('whether the held state lets a game start without a preparation', () => {
  const instance = (extra: Partial<InstanceRecord>): InstanceRecord => ({ uuid: 'evento-1', display_name: 'Evento', ...extra });
  const cases: Array<[string, InstallState | undefined, InstanceRecord, boolean]> = [
    ['nothing held', undefined, instance({}), false],
    ['not ready', { status: 'checking' }, instance({}), false],
    ['ready, the instance names no release', { status: 'ready' }, instance({}), true],
    ['same release id and version', { status: 'ready', release_id: 'r1', release_version: 3 }, instance({ current_release_id: 'r1', release_version: 3 }), true],
    ['another release id', { status: 'ready', release_id: 'r0', release_version: 3 }, instance({ current_release_id: 'r1', release_version: 3 }), false],
    ['another version', { status: 'ready', release_id: 'r1', release_version: 2 }, instance({ current_release_id: 'r1', release_version: 3 }), false],
    ['absent versions compare as 0', { status: 'ready', release_id: 'r1', release_version: null }, instance({ current_release_id: 'r1', release_version: 0 }), true],
    ['the checksum must match when the instance names one', { status: 'ready', release_id: 'r1', release_version: 3, release_checksum: 'aa' }, instance({ current_release_id: 'r1', release_version: 3, release_checksum: 'bb' }), false],
    ['matching checksum', { status: 'ready', release_id: 'r1', release_version: 3, release_checksum: 'bb' }, instance({ current_release_id: 'r1', release_version: 3, release_checksum: 'bb' }), true],
    ['a checksum alone on the instance', { status: 'ready', release_checksum: 'bb' }, instance({ release_checksum: 'bb' }), true],
  ];
  it.each(cases)('%s', (_name, state, record, current) => {
    expect(installStateIsCurrent(state, record)).toBe(current);
  });
});

// A scripted core and recording stand-ins for everything else the launch touches.
function scripted(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>, extra: Partial<LaunchDeps> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const states: Record<string, InstallState> = {};
  const history: InstallState[] = [];
  const presence: string[] = [];
  const controllable: boolean[] = [];
  const intervals: Array<{ run: () => void; cleared: boolean }> = [];
  const log: string[] = [];
  const deps: LaunchDeps = {
    desktop: true,
    signedIn: true,
    profile: { id: 'p1', name: 'Arboleda' },
    settings: { backend_url: 'http://127.0.0.1:9', java_path: 'Auto detectar Java/GraalVM', microsoft_client_id: 'cid', memory_mb: 4096, use_server_memory: true },
    invoke: (command, args) => {
      calls.push([command, args]);
      const answer = answers[command];
      return answer ? answer(args) : Promise.reject(new Error(`comando no disponible todavía: ${command}`));
    },
    heldState: (id) => states[id],
    writeState: (id, state) => {
      states[id] = state;
      history.push(state);
    },
    signOut: vi.fn(),
    fetchStatus: async () => OPEN_STATUS,
    ping: async (address) => ({ reachable: true, host: address, port: 25565, friendly_message: 'ok' }),
    currentRecord: () => undefined,
    setInstances: vi.fn(),
    markRunning: vi.fn(),
    recordLaunch: vi.fn(),
    presence: (state) => presence.push(state),
    setControllable: (value) => controllable.push(value),
    readChoice: () => undefined,
    readServerMemory: () => undefined,
    storeServerMemory: vi.fn(),
    logError: (context) => log.push(context),
    onBan: vi.fn(),
    startPolling: vi.fn(),
    stopPolling: vi.fn(),
    readInstallState: async () => {},
    setInterval: (run) => {
      intervals.push({ run, cleared: false });
      return intervals.length - 1;
    },
    clearInterval: (handle) => {
      intervals[handle as number].cleared = true;
    },
    failureText: (error) => (error instanceof Error ? error.message : String(error)),
    ...extra,
  };
  return { deps, calls, states, history, presence, controllable, intervals, log };
}

const READY_CURRENT = (instance: InstanceRecord): InstallState => ({ status: 'ready', downloaded: true, release_id: instance.current_release_id as string, release_version: instance.release_version as number });

describe('the launch', () => {
  it('a held current state launches without a preparation, with the exact arguments, and reads the pid', async () => {
    const run = scripted({ instance_manifest: async () => ({ memory_mb: 2048 }), launch_instance: async () => ({ pid: 4242 }) });
    run.states['quillon-rpg'] = READY_CURRENT(RPG);
    await runLaunch(RPG, 'full', run.deps);
    expect(run.calls.map(([command]) => command)).toEqual(['instance_manifest', 'launch_instance']);
    expect(run.calls[0][1]).toEqual({ instanceUuid: 'quillon-rpg', backendUrl: 'http://127.0.0.1:9', profileId: 'p1', profileName: 'Arboleda', edition: 'full' });
    expect(run.calls[1][1]).toEqual({
      instanceUuid: 'quillon-rpg', instanceName: RPG.display_name, clientId: 'cid', memoryMb: 2048, javaPath: 'Auto detectar Java/GraalVM',
      backendUrl: 'http://127.0.0.1:9', profileId: 'p1', profileName: 'Arboleda', edition: 'full',
    });
    expect(run.states['quillon-rpg']).toMatchObject({ status: 'ready', progress: 100, message: 'Minecraft iniciado (4242)', downloaded: true });
    expect(run.presence).toEqual(['playing']);
    expect(run.deps.markRunning).toHaveBeenCalledWith(RPG);
    // Not controllable through the status check, ping and memory; controllable for the launch command.
    expect(run.controllable).toEqual([false, true]);
  });

  it('a reply without a pid; a light launch never asks for the manifest and gets 3072 (cobble 5120)', async () => {
    for (const [instance, memory] of [[RPG, 3072], [COBBLE, 5120]] as const) {
      const run = scripted({ launch_instance: async () => ({ instance_uuid: instance.uuid }) });
      run.states[`${instance.uuid}-light`] = READY_CURRENT(instance);
      await runLaunch(instance, 'light', run.deps);
      expect(run.calls.map(([command]) => command)).toEqual(['launch_instance']);
      expect(run.calls[0][1].memoryMb).toBe(memory);
      expect(run.states[`${instance.uuid}-light`].message).toBe('Minecraft iniciado');
    }
  });

  it('a stored choice skips the manifest; a published 6144 is adopted into the list', async () => {
    const withChoice = scripted({ launch_instance: async () => ({ pid: 1 }) }, { readChoice: () => 8192 });
    withChoice.states['quillon-rpg'] = READY_CURRENT(RPG);
    await runLaunch(RPG, 'full', withChoice.deps);
    expect(withChoice.calls.map(([command]) => command)).toEqual(['launch_instance']);
    expect(withChoice.calls[0][1].memoryMb).toBe(8192);

    const published = scripted({ instance_manifest: async () => ({ memory_mb: 6144 }), launch_instance: async () => ({ pid: 1 }) });
    published.states['quillon-rpg'] = READY_CURRENT(RPG);
    await runLaunch(RPG, 'full', published.deps);
    expect(published.calls[1][1].memoryMb).toBe(6144);
    const update = vi.mocked(published.deps.setInstances).mock.calls[0][0];
    expect(update([RPG, COBBLE]).map((entry) => entry.memory_mb)).toEqual([6144, COBBLE.memory_mb]);
    // Kept, so that the pages recommend the same size after a list reload has put the record's own back.
    expect(published.deps.storeServerMemory).toHaveBeenCalledWith('quillon-rpg', 6144);
  });

  it('a failed manifest read starts from the publisher memory kept earlier, not the record', async () => {
    const run = scripted(
      { instance_manifest: async () => Promise.reject(new Error('sin conexión')), launch_instance: async () => ({ pid: 1 }) },
      { readServerMemory: (uuid) => (uuid === 'quillon-vanilla' ? 7168 : undefined) },
    );
    run.states['quillon-vanilla'] = READY_CURRENT(VANILLA);
    await runLaunch(VANILLA, 'full', run.deps);
    expect(run.calls.at(-1)![1].memoryMb).toBe(7168);
  });

  it('the built-in status blocks an official instance before any command', async () => {
    const run = scripted({}, { fetchStatus: async () => builtInStatus() });
    await runLaunch(RPG, 'full', run.deps);
    expect(run.calls).toEqual([]);
    const blocked = builtInStatus().servers.find((server) => server.id === 'quillon-rpg')!;
    expect(run.states['quillon-rpg']).toMatchObject({ status: 'error', progress: 0, message: blocked.play_blocked_reason });
  });

  it('global maintenance and an unreachable server end the launch with their texts', async () => {
    const maintenance = scripted({}, { fetchStatus: async () => ({ ...OPEN_STATUS, maintenance: { global: true, reason: null, estimated_end: null } }) });
    await runLaunch(RPG, 'full', maintenance.deps);
    expect(maintenance.states['quillon-rpg'].message).toBe('Mantenimiento global');

    const unreachable = scripted({}, { ping: async () => ({ reachable: false, host: 'h', error: 'server_unreachable', friendly_message: 'No se pudo conectar con el servidor (h).' }) });
    await runLaunch(RPG, 'full', unreachable.deps);
    expect(unreachable.history.map((state) => [state.status, state.progress, state.message])).toEqual([
      ['checking', 50, `Conectando con ${RPG.server_address}...`],
      ['error', 0, 'No se pudo conectar con el servidor (h).'],
    ]);
    expect(unreachable.calls).toEqual([]);
  });

  it('signed out, or a premium-only lock, starts nothing', async () => {
    const out = scripted({}, { signedIn: false });
    await runLaunch(RPG, 'full', out.deps);
    expect(out.deps.signOut).toHaveBeenCalledWith('Inicia sesión antes de jugar');
    const locked = scripted({});
    locked.states['quillon-rpg'] = { status: 'ready', downloaded: true };
    await runLaunch({ ...RPG, access_lock_reason: 'premium_required' }, 'full', locked.deps);
    expect(locked.states['quillon-rpg']).toMatchObject({ status: 'error', progress: 0, downloaded: true, message: 'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.' });
    expect(locked.calls).toEqual([]);
  });

  it('a cancel during the launch reads the cancel text; another failure is classified', async () => {
    const cancelled = scripted({ instance_manifest: async () => ({}), launch_instance: async () => Promise.reject(new Error('Descarga cancelada. Puedes volver a instalar cuando quieras.')) });
    cancelled.states['quillon-rpg'] = READY_CURRENT(RPG);
    await runLaunch(RPG, 'full', cancelled.deps);
    expect(cancelled.states['quillon-rpg']).toMatchObject({ status: 'error', progress: 100, message: 'Descarga cancelada. Puedes volver a instalar cuando quieras.', downloaded: true });
    expect(cancelled.presence).toEqual(['launcher']);
    const failed = scripted({});
    failed.states['quillon-rpg'] = READY_CURRENT(RPG);
    await runLaunch(RPG, 'full', failed.deps);
    expect(failed.states['quillon-rpg'].status).toBe('error');
    expect(failed.states['quillon-rpg'].message).not.toContain('comando no disponible');
    expect(failed.log).toEqual(['instance_manifest.memory', 'launch_instance']);
  });
});

describe('the preparation', () => {
  it('a stale state prepares first with the exact arguments, polls without overlapping, and stops polling', async () => {
    let finishPrepare: (value: unknown) => void = () => {};
    let finishRead: () => void = () => {};
    let reads = 0;
    const run = scripted(
      { prepare_instance: () => new Promise((resolve) => (finishPrepare = resolve)), instance_manifest: async () => ({}), launch_instance: async () => ({ pid: 7 }) },
      { readInstallState: () => new Promise<void>((resolve) => { reads += 1; finishRead = resolve; }) },
    );
    run.states['quillon-rpg'] = { status: 'ready', downloaded: true, release_id: 'old', release_version: 1 };
    const launch = runLaunch(RPG, 'full', run.deps);
    await vi.waitFor(() => expect(run.calls.map(([command]) => command)).toEqual(['prepare_instance']));
    expect(run.calls[0][1]).toEqual({ instanceUuid: 'quillon-rpg', backendUrl: 'http://127.0.0.1:9', profileId: 'p1', profileName: 'Arboleda', javaPath: 'Auto detectar Java/GraalVM', edition: 'full' });
    expect(run.states['quillon-rpg']).toMatchObject({ status: 'checking', progress: 12, message: 'Verificando manifest', downloaded: true });
    expect(run.presence).toEqual(['downloading']);
    // Three ticks while the first read is held: one read.
    const [timer] = run.intervals;
    timer.run();
    timer.run();
    timer.run();
    expect(reads).toBe(1);
    finishRead();
    await vi.waitFor(() => {
      timer.run();
      expect(reads).toBe(2);
    });
    finishPrepare({ status: 'ready', progress: 100, message: 'Instancia lista', release_id: 'rel-rpg-v1' });
    await launch;
    expect(timer.cleared).toBe(true);
    expect(run.deps.stopPolling).toHaveBeenCalledWith('quillon-rpg');
    expect(run.calls.map(([command]) => command)).toEqual(['prepare_instance', 'instance_manifest', 'launch_instance']);
  });

  const failures: Array<[string, () => Promise<unknown>, string]> = [
    // the stop for manual downloads, told as the player's sentence
    [
      'a reply with status error ends the launch',
      async () => ({ status: 'error', progress: 40, message: 'Faltan 2 mod(s) que CurseForge no permite descargar automáticamente (A, B). Pulsa «Abrir páginas», descárgalos (déjalos en Descargas) y vuelve a pulsar Jugar.' }),
      'Faltan mods que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a pulsar Jugar.',
    ],
    ['a cancel reads as a cancel', async () => Promise.reject(new Error('Descarga cancelada. Puedes volver a instalar cuando quieras.')), 'Descarga cancelada. Puedes volver a instalar cuando quieras.'],
    ['another failure is classified', async () => Promise.reject(new Error('java no encontrado')), 'no-raw'],
  ];
  it.each(failures)('%s; polling stops', async (_name, answer, message) => {
    const run = scripted({ prepare_instance: answer });
    await runLaunch(RPG, 'full', run.deps);
    expect(run.calls.map(([command]) => command)).toEqual(['prepare_instance']);
    expect(run.states['quillon-rpg'].status).toBe('error');
    if (message === 'no-raw') {
      expect(run.states['quillon-rpg'].message).not.toBe('java no encontrado');
      // The core's own text stays for the problem report.
      expect(run.states['quillon-rpg'].core_message).toBe('java no encontrado');
    } else expect(run.states['quillon-rpg'].message).toBe(message);
    expect(run.intervals[0].cleared).toBe(true);
    expect(run.deps.stopPolling).toHaveBeenCalledWith('quillon-rpg');
  });

  it('outside the shell the preparation is only drawn', async () => {
    const run = scripted({}, { desktop: false });
    expect(await prepareInstallation(RPG, 'full', run.deps)).toMatchObject({ status: 'ready', progress: 100, message: 'Instancia lista' });
    expect(run.calls).toEqual([]);
  });
});

// ---- the bar ----

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function renderBar(operation: ActiveDownload, onControl: (action: string) => Promise<void>, state?: InstallState, notice = '') {
  const host = document.createElement('div');
  root = createRoot(host);
  act(() => root!.render(<DownloadControlsBar operation={operation} state={state} notice={notice} onControl={onControl} />));
  return host;
}

const OPERATION: ActiveDownload = { installationId: 'quillon-cobble', name: 'COBBLE QUILLON', edition: 'full', paused: false, cancelling: false, controllable: true };
const buttons = (host: HTMLElement) => [...host.querySelectorAll('button')].map((button) => `${button.textContent}${button.disabled ? ' (off)' : ''}`);

describe('the download bar', () => {
  const lines: Array<[string, Partial<ActiveDownload>, InstallState | undefined, string]> = [
    ['cancelling', { cancelling: true, paused: true }, { progress: 40, message: 'Bajando' }, 'Cancelando descarga…'],
    ['paused', { paused: true }, { progress: 40, message: 'Bajando' }, 'Descarga pausada'],
    ['the message', {}, { progress: 40.6, message: 'Bajando' }, 'Bajando'],
    ['nothing held', {}, undefined, 'Preparando instancia…'],
  ];
  it.each(lines)('%s', (_name, change, state, line) => {
    const host = renderBar({ ...OPERATION, ...change }, async () => {}, state);
    expect(host.querySelector('[role="region"]')!.getAttribute('aria-label')).toBe('Descarga en curso');
    expect(host.querySelector('.download-bar__line')!.textContent).toBe(line);
    expect(host.querySelector('strong')!.textContent).toBe(`COBBLE QUILLON · Completa · ${state ? Math.round(state.progress as number) : 0}%`);
  });

  it('buttons are off while a request is outstanding and while not controllable; the notice is an alert', async () => {
    let answer: () => void = () => {};
    const onControl = vi.fn(() => new Promise<void>((resolve) => (answer = resolve)));
    const host = renderBar(OPERATION, onControl);
    expect(buttons(host)).toEqual(['Pausar', 'Cancelar']);
    act(() => host.querySelector('button')!.click());
    expect(onControl).toHaveBeenCalledWith('pause');
    expect(buttons(host)).toEqual(['Pausar (off)', 'Cancelar (off)']);
    await act(async () => answer());
    expect(buttons(host)).toEqual(['Pausar', 'Cancelar']);
    act(() => root!.render(<DownloadControlsBar operation={{ ...OPERATION, paused: true }} state={undefined} notice="La descarga ya terminó o todavía no comenzó" onControl={onControl} />));
    expect(buttons(host)).toEqual(['Reanudar', 'Cancelar']);
    expect(host.querySelector('[role="alert"]')!.textContent).toBe('La descarga ya terminó o todavía no comenzó');
    act(() => host.querySelector('button')!.click());
    expect(onControl).toHaveBeenLastCalledWith('resume');
    act(() => root!.render(<DownloadControlsBar operation={{ ...OPERATION, controllable: false }} state={undefined} notice="" onControl={onControl} />));
    expect(buttons(host)).toEqual(['Pausar (off)', 'Cancelar (off)']);
  });

  // Once the installation is ready the operation only starts the game: nothing to pause. A failure shows no
  // percentage and no bar.
  it.each<[string, InstallState, string, string[], boolean]>([
    ['checking', { status: 'checking', progress: 100, message: 'Iniciando Minecraft' }, 'COBBLE QUILLON · Completa · 100%', ['Pausar', 'Cancelar'], true],
    ['ready', { status: 'ready', progress: 100, message: 'Modpack 1.0.0 al día' }, 'COBBLE QUILLON · Completa · 100%', [], true],
    ['failed', { status: 'error', progress: 100, message: 'No se pudo actualizar el modpack. Intenta de nuevo.' }, 'COBBLE QUILLON · Completa', [], false],
  ])('%s: what the bar offers', (_name, state, title, offered, track) => {
    const host = renderBar(OPERATION, async () => {}, state);
    expect(host.querySelector('strong')!.textContent).toBe(title);
    expect(buttons(host)).toEqual(offered);
    expect(host.querySelector('.download-bar__progress') !== null).toBe(track);
  });

  // A launch stopped by a link of the game folder: the bar names the link as the core gave it, between the
  // quotes of the page's language, and says that the game did not start; the core's text stays for the report.
  it.each([
    ['es', 'El modpack no se actualizó y el juego no se inició: el enlace simbólico «Jugar» de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.'],
    ['en', 'The modpack was not updated and the game did not start: the symbolic link “Jugar” in the game folder does not lead to a folder. Make it lead to a folder that exists, or replace it with a normal folder.'],
    ['fr', "Le modpack n'a pas été mis à jour et le jeu n'a pas démarré\u00a0: le lien symbolique «\u00a0Jugar\u00a0» du dossier du jeu ne mène à aucun dossier. Fais-le mener à un dossier qui existe, ou remplace-le par un dossier normal."],
  ] as const)('a launch stopped by a link, drawn in %s', async (language, expected) => {
    const core = 'Error al actualizar el modpack: Un enlace simbólico de la carpeta del juego no lleva a una carpeta: Jugar';
    const run = scripted({ instance_manifest: async () => ({}), launch_instance: async () => Promise.reject(new Error(core)) });
    run.states['quillon-cobble'] = READY_CURRENT(COBBLE);
    await runLaunch(COBBLE, 'full', run.deps);
    const state = run.states['quillon-cobble'];
    expect(state.core_message).toBe(core);
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    const stop = installTranslator(language);
    try {
      act(() =>
        root!.render(
          <LanguageContext.Provider value={language}>
            <DownloadControlsBar operation={OPERATION} state={state} notice="" onControl={async () => {}} />
          </LanguageContext.Provider>,
        ),
      );
      await act(async () => {});
      expect(host.querySelector('.download-bar__line')!.textContent).toBe(expected);
    } finally {
      stop();
      host.remove();
    }
  });
});
