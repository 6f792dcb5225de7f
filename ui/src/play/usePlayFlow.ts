// One instance operation at a time: the guard around the launch, the download bar's state and its pause,
// resume and cancel, removing an installation, the manual-download pages and folder, the instance's memory
// and the prefetch of the memory the selected instance's publisher recommends.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logError as bridgeLogError, updateDiscordPresence } from '../bridge/core';
import { type InstanceRecord, editionOf, installationIdOf } from '../library/look';
import { markRunning } from '../library/model';
import { type PingResult, fetchServerStatus, pingServer } from '../status/fetch';
import type { ServerStatus } from '../status/model';
import { type CorePort, failureText } from '../storage/corePort';
import { COBBLE_MIN_MEMORY_MB, MIN_MEMORY_MB, isCobbleInstance, readInstanceMemory, readServerMemory, recordLaunchStart, recordRecentlyPlayed, storeServerMemory } from '../storage/instances';
import type { AuthState } from '../storage/profile';
import { providerOf } from '../storage/profile';
import type { KeyValueStore } from '../storage/store';
import { isPlainObject } from '../storage/store';
import { type InstallState } from './installStates';
import { BUSY_NOTICE, type LaunchDeps, type LaunchSettings, isPremiumManifestFailure, runLaunch } from './launch';
import type { PlayState, Presence } from './usePlayState';

export interface ActiveDownload {
  installationId: string;
  // The instance's name and its edition ("full" or "light"), shown apart.
  name: string;
  edition: string;
  paused: boolean;
  cancelling: boolean;
  controllable: boolean;
}

export type DownloadAction = 'pause' | 'resume' | 'cancel';

export interface PlayFlowInputs {
  core: CorePort;
  store: KeyValueStore;
  auth: AuthState;
  settings: LaunchSettings;
  play: PlayState;
  instances: InstanceRecord[];
  selectedId: string;
  selectedEditions: Record<string, string>;
  setInstances(update: (list: InstanceRecord[]) => InstanceRecord[]): void;
  onBan(text: string): void;
  onSignOut(message: string): void;
  publishStatus(record: ServerStatus): ServerStatus;
  onRecentlyPlayed(list: string[]): void;
  recentlyPlayed: string[];
  // Stand-ins for tests.
  fetchStatus?: () => Promise<ServerStatus>;
  ping?: (address: string) => Promise<PingResult>;
  presence?: Presence;
  logError?: (context: string, text: string) => void;
  timers?: { setInterval(run: () => void, ms: number): unknown; clearInterval(handle: unknown): void };
}

export interface PlayFlow {
  activeDownload: ActiveDownload | null;
  downloadNotice: string;
  launchInstance(instance: InstanceRecord, edition?: string): Promise<void>;
  controlDownload(action: DownloadAction): Promise<void>;
  removeDownload(installationId: string): Promise<void>;
  openModpackManualPages(uuid: string): Promise<void>;
  openModpackManualFolder(uuid: string): Promise<void>;
  updateInstanceMemory(uuid: string, memoryMb: number): void;
}

export function usePlayFlow(inputs: PlayFlowInputs): PlayFlow {
  const ref = useRef(inputs);
  ref.current = inputs;
  const { core } = inputs;
  const [activeDownload, setActiveDownload] = useState<ActiveDownload | null>(null);
  const [downloadNotice, setDownloadNotice] = useState('');
  // Mirrors of the map the launch reads between its awaits.
  const statesRef = useRef<Record<string, InstallState>>(inputs.play.allInstallStates);
  statesRef.current = inputs.play.allInstallStates;

  const log = useCallback((context: string, text: string) => (ref.current.logError ?? bridgeLogError)(context, text), []);
  const presence = useCallback<Presence>((state, name) => (ref.current.presence ?? updateDiscordPresence)(state, name), []);

  const updateInstanceMemory = useCallback((uuid: string, memoryMb: number) => {
    if (uuid === '' || typeof memoryMb !== 'number' || !Number.isFinite(memoryMb) || memoryMb < MIN_MEMORY_MB) return;
    const value = isCobbleInstance(uuid) ? Math.max(memoryMb, COBBLE_MIN_MEMORY_MB) : memoryMb;
    storeServerMemory(uuid, value, ref.current.store);
    ref.current.setInstances((list) => list.map((instance) => (instance.uuid === uuid ? { ...instance, memory_mb: value } : instance)));
  }, []);

  const launchInstance = useCallback(
    async (instance: InstanceRecord, requested?: string) => {
      const { play } = ref.current;
      const edition = requested && instance.available_editions?.includes(requested) ? requested : editionOf(instance, ref.current.selectedEditions);
      const id = installationIdOf(instance.uuid, edition);
      if (play.currentOperation.current !== undefined) {
        setDownloadNotice(BUSY_NOTICE);
        return;
      }
      play.currentOperation.current = id;
      setDownloadNotice('');
      setActiveDownload({ installationId: id, name: String(instance.display_name ?? ''), edition: edition === 'light' ? 'light' : 'full', paused: false, cancelling: false, controllable: false });
      const { auth, settings } = ref.current;
      const signedIn = auth.status === 'profile_loaded' && Boolean(auth.profile);
      const deps: LaunchDeps = {
        desktop: core.isDesktopShell(),
        signedIn,
        profile: { id: signedIn ? (auth.profile?.id ?? null) : null, name: signedIn ? (auth.profile?.name ?? null) : null },
        settings,
        invoke: (command, args) => core.invoke(command, args),
        heldState: (installationId) => statesRef.current[installationId],
        writeState: (installationId, state) => {
          statesRef.current = { ...statesRef.current, [installationId]: state };
          ref.current.play.setInstallState(installationId, () => state);
        },
        signOut: (message) => ref.current.onSignOut(message),
        fetchStatus: async () =>
          ref.current.publishStatus(await (ref.current.fetchStatus ?? (() => fetchServerStatus(ref.current.settings.backend_url)))()),
        ping: (address) => (ref.current.ping ?? ((target: string) => pingServer(target, ref.current.settings.backend_url)))(address),
        currentRecord: (uuid) => ref.current.instances.find((entry) => entry.uuid === uuid),
        setInstances: (update) => ref.current.setInstances(update),
        markRunning: (record) => {
          ref.current.play.setRunningInstanceId(record.uuid);
          ref.current.setInstances((list) =>
            markRunning(
              list.map((entry) => (entry.status === 'running' && entry.uuid !== record.uuid ? { ...entry, status: 'ready', progress: 100 } : entry)),
              record.uuid,
            ),
          );
        },
        recordLaunch: (uuid, chosen) => {
          recordLaunchStart(uuid, chosen === 'light' ? 'light' : 'full', ref.current.store);
          ref.current.onRecentlyPlayed(recordRecentlyPlayed(uuid, ref.current.recentlyPlayed, ref.current.store));
        },
        presence,
        setControllable: (controllable) => setActiveDownload((current) => (current && current.installationId === id ? { ...current, controllable } : current)),
        readChoice: (uuid, chosen) => readInstanceMemory(uuid, chosen, ref.current.store),
        readServerMemory: (uuid) => readServerMemory(uuid, ref.current.store),
        storeServerMemory: (uuid, memoryMb) => storeServerMemory(uuid, memoryMb, ref.current.store),
        logError: log,
        onBan: (text) => ref.current.onBan(text),
        startPolling: (installationId) => ref.current.play.startPolling(installationId),
        stopPolling: (installationId) => ref.current.play.stopPolling(installationId),
        readInstallState: () => ref.current.play.readInstallState(instance.uuid, edition),
        setInterval: (run, ms) => (ref.current.timers ?? window).setInterval(run, ms),
        clearInterval: (handle) => (ref.current.timers ?? window).clearInterval(handle as number),
        failureText,
      };
      try {
        await runLaunch(instance, edition, deps);
      } catch (error) {
        log('launch_instance', failureText(error));
      } finally {
        play.currentOperation.current = undefined;
        setActiveDownload(null);
        const running = ref.current.play.runningNow.current;
        const record = running === instance.uuid ? instance : ref.current.instances.find((entry) => entry.uuid === running);
        if (running !== undefined && record) presence('playing', record.display_name);
        else presence('launcher');
      }
    },
    [core, log, presence],
  );

  const controlDownload = useCallback(
    async (action: DownloadAction) => {
      const id = ref.current.play.currentOperation.current;
      if (id === undefined) return;
      try {
        await core.invoke('control_instance_download', { installationId: id, action });
        setActiveDownload((current) => (current && current.installationId === id ? { ...current, paused: action === 'pause', cancelling: action === 'cancel' } : current));
        setDownloadNotice('');
      } catch (error) {
        setDownloadNotice(failureText(error));
      }
    },
    [core],
  );

  const removeDownload = useCallback(
    async (installationId: string) => {
      const reply = await core.invoke<unknown>('remove_download', { installationId });
      if (isPlainObject(reply)) ref.current.play.setInstallState(installationId, () => reply as InstallState);
    },
    [core],
  );

  const openManual = useCallback(
    async (command: string, uuid: string) => {
      if (!core.isDesktopShell()) return;
      const instance = ref.current.instances.find((entry) => entry.uuid === uuid);
      const edition = instance ? editionOf(instance, ref.current.selectedEditions) : 'full';
      try {
        await core.invoke(command, { instanceUuid: uuid, edition });
      } catch {
        // Not shown.
      }
    },
    [core],
  );
  const openModpackManualPages = useCallback((uuid: string) => openManual('modpack_open_manual_pages', uuid), [openManual]);
  const openModpackManualFolder = useCallback((uuid: string) => openManual('modpack_open_manual_folder', uuid), [openManual]);

  // The memory the selected instance's publisher recommends, read ahead of any launch.
  const { auth, settings, selectedId, instances } = inputs;
  const signedIn = auth.status === 'profile_loaded' && Boolean(auth.profile);
  const profileId = signedIn ? (auth.profile?.id ?? '') : '';
  const profileName = signedIn ? (auth.profile?.name ?? '') : '';
  const provider = signedIn && auth.profile ? String(providerOf(auth.profile as Record<string, unknown>)) : 'microsoft';
  const selected = instances.find((entry) => entry.uuid === selectedId);
  const open = Boolean(selected && !selected.access_locked && selected.status !== 'locked' && (!selected.premium_only || provider === 'microsoft'));
  useEffect(() => {
    if (!core.isDesktopShell() || !settings.use_server_memory || settings.backend_url.trim() === '' || !signedIn || profileId.trim() === '' || !open) return;
    let gone = false;
    void core
      .invoke<unknown>('instance_manifest', { instanceUuid: selectedId, backendUrl: settings.backend_url, profileId, profileName })
      .then((manifest) => {
        const memory = isPlainObject(manifest) ? manifest.memory_mb : undefined;
        if (!gone && typeof memory === 'number' && memory >= MIN_MEMORY_MB) updateInstanceMemory(selectedId, memory);
      })
      .catch((error) => {
        const text = failureText(error);
        if (!isPremiumManifestFailure(text)) log('instance_manifest.memory.prefetch', text);
      });
    return () => {
      gone = true;
    };
  }, [core, selectedId, open, settings.use_server_memory, settings.backend_url, signedIn, profileId, profileName, updateInstanceMemory, log]);

  return useMemo(
    () => ({
      activeDownload,
      downloadNotice,
      launchInstance,
      controlDownload,
      removeDownload,
      openModpackManualPages,
      openModpackManualFolder,
      updateInstanceMemory,
    }),
    [activeDownload, downloadNotice, launchInstance, controlDownload, removeDownload, openModpackManualPages, openModpackManualFolder, updateInstanceMemory],
  );
}
