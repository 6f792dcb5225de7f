// The install states and the game's progress in the main state: the map of every installation's state, the
// sweep that reads them, the selected instance's re-read, the core's progress and exit events, the manual
// downloads, the running instance and the modpack-update marker. The launch itself builds on these.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logError as bridgeLogError, updateDiscordPresence } from '../bridge/core';
import { type InstanceRecord, editionOf, installationIdOf } from '../library/look';
import type { ServerStatus } from '../status/model';
import { type CorePort, type Unsubscribe, failureText } from '../storage/corePort';
import { recordSessionEnd } from '../storage/instances';
import type { KeyValueStore } from '../storage/store';
import {
  type InstallState,
  type InstallStates,
  type ManualDownload,
  applyStateReply,
  installationPairs,
  manualsAfterModpack,
  pairsKey,
  readGameExit,
  readModpackProgress,
  readPackwizProgress,
  statesAfterExit,
  statesAfterModpack,
  statesAfterModpackVersions,
  statesAfterPackwiz,
  statesByInstance,
  sweepInstallStates,
} from './installStates';

export type Presence = (state: 'launcher' | 'downloading' | 'playing', instanceName?: string | null) => void;

export interface PlayStateInputs {
  core: CorePort;
  store: KeyValueStore;
  instances: InstanceRecord[];
  selectedId: string;
  selectedEditions: Record<string, string>;
  setInstances(update: (list: InstanceRecord[]) => InstanceRecord[]): void;
  // The first list load has finished (reads wait for it, so that a session restore reads nothing).
  listLoaded?: boolean;
  presence?: Presence;
  logError?: (context: string, text: string) => void;
  now?: () => number;
}

export interface PlayState {
  // By installation id.
  allInstallStates: InstallStates;
  // By instance uuid, for each instance's current edition.
  installStates: InstallStates;
  // By instance uuid, for each instance's current edition.
  manualDownloads: Record<string, ManualDownload[]>;
  runningInstanceId: string | undefined;
  // The running instance as it stands now, also between renders.
  runningNow: { readonly current: string | undefined };
  // Installation ids whose preparation is running.
  polled: ReadonlySet<string>;
  // The installation id of the operation in progress (set by the launch), read by the marker.
  currentOperation: { current: string | undefined };
  readInstallState(uuid: string, edition?: string): Promise<void>;
  // Writes the interface's own record (already merged by the caller where the merge applies).
  setInstallState(installationId: string, update: (held: InstallState | undefined) => InstallState): void;
  setRunningInstanceId(uuid: string | undefined): void;
  startPolling(installationId: string): void;
  stopPolling(installationId: string): void;
  // The modpack-update marker, run after each status refresh.
  markModpackUpdates(status: ServerStatus): void;
}

export function usePlayState(inputs: PlayStateInputs): PlayState {
  const { core, instances, selectedId, selectedEditions } = inputs;
  const desktop = core.isDesktopShell();
  const ready = desktop && inputs.listLoaded !== false;
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  const [allInstallStates, setAllInstallStates] = useState<InstallStates>({});
  const [manualsById, setManualsById] = useState<Record<string, ManualDownload[]>>({});
  const [runningInstanceId, setRunningState] = useState<string | undefined>(undefined);
  const runningRef = useRef<string | undefined>(undefined);
  const polledRef = useRef(new Set<string>());
  const [polled, setPolled] = useState<ReadonlySet<string>>(() => new Set());
  const currentOperation = useRef<string | undefined>(undefined);

  const log = useCallback((context: string, text: string) => (inputsRef.current.logError ?? bridgeLogError)(context, text), []);
  const presence = useCallback<Presence>((state, name) => (inputsRef.current.presence ?? updateDiscordPresence)(state, name), []);
  const now = useCallback(() => (inputsRef.current.now ?? Date.now)(), []);

  const setRunningInstanceId = useCallback((uuid: string | undefined) => {
    runningRef.current = uuid;
    setRunningState(uuid);
  }, []);

  const readInstallState = useCallback(
    async (uuid: string, edition?: string) => {
      if (!core.isDesktopShell()) return;
      const instance = inputsRef.current.instances.find((candidate) => candidate.uuid === uuid);
      const chosen = edition ?? (instance ? editionOf(instance, inputsRef.current.selectedEditions) : 'full');
      const installationId = installationIdOf(uuid, chosen);
      let reply: unknown;
      try {
        reply = await core.invoke<unknown>('install_state', { instanceUuid: uuid, edition: chosen });
      } catch (error) {
        log('install_state', failureText(error));
        return;
      }
      setAllInstallStates((states) => applyStateReply(states, installationId, reply, polledRef.current.has(installationId)));
    },
    [core, log],
  );

  // Every installation of the list, one read after another; a new set of installations stops the sweep
  // before its next read (the new set starts its own).
  const pairs = useMemo(() => installationPairs(instances), [instances]);
  const key = pairsKey(pairs);
  const sweepRef = useRef(0);
  useEffect(() => {
    const sweep = ++sweepRef.current;
    if (!ready || key === '') return;
    void sweepInstallStates(
      pairs,
      (pair) => readInstallState(pair.uuid, pair.edition),
      () => sweepRef.current !== sweep,
    );
    return () => {
      if (sweepRef.current === sweep) sweepRef.current += 1;
    };
    // The pairs are read through their key: a new list with the same installations starts nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, key, readInstallState]);

  // The selected instance again whenever the selection or the chosen editions change.
  const selected = instances.find((instance) => instance.uuid === selectedId);
  const selectedEdition = selected ? editionOf(selected, selectedEditions) : undefined;
  useEffect(() => {
    if (!ready || !selected || selectedEdition === undefined) return;
    void readInstallState(selected.uuid, selectedEdition);
    // Only the selection and its edition start a read, not every change of the record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, selected?.uuid, selectedEdition, readInstallState]);

  // The core's events, subscribed once inside the shell.
  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    const unsubscribes: Unsubscribe[] = [];
    const subscribe = <T,>(event: string, handler: (payload: T) => void) => {
      void core.listen<T>(event, handler).then((unsubscribe) => {
        if (gone) unsubscribe();
        else unsubscribes.push(unsubscribe);
      });
    };
    const setListRecord = (uuid: string, status: string, progress: number) =>
      inputsRef.current.setInstances((list) => list.map((instance) => (instance.uuid === uuid ? { ...instance, status, progress } : instance)));

    subscribe<unknown>('minecraft-exited', (payload) => {
      const exit = readGameExit(payload);
      presence('launcher');
      if (!exit) return;
      if (exit.instanceUuid !== '') recordSessionEnd(exit.instanceUuid, exit.elapsedMs, exit.crashed, inputsRef.current.store, now);
      if (runningRef.current !== undefined && runningRef.current === exit.instanceUuid) setRunningInstanceId(undefined);
      setAllInstallStates((states) => statesAfterExit(states, exit));
      if (exit.instanceUuid !== '') setListRecord(exit.instanceUuid, 'ready', 100);
    });
    subscribe<unknown>('packwiz-progress', (payload) => {
      const event = readPackwizProgress(payload);
      if (!event) return;
      setAllInstallStates((states) => statesAfterPackwiz(states, event, now()));
      setListRecord(event.instanceUuid, event.status, event.progress);
    });
    subscribe<unknown>('modpack-progress', (payload) => {
      const event = readModpackProgress(payload);
      if (!event) return;
      setAllInstallStates((states) => statesAfterModpack(states, event, now()));
      setManualsById((manuals) => manualsAfterModpack(manuals, event));
    });
    return () => {
      gone = true;
      for (const unsubscribe of unsubscribes) unsubscribe();
    };
  }, [desktop, core, presence, now, setRunningInstanceId]);

  const setInstallState = useCallback((installationId: string, update: (held: InstallState | undefined) => InstallState) => {
    setAllInstallStates((states) => ({ ...states, [installationId]: update(states[installationId]) }));
  }, []);

  const startPolling = useCallback((installationId: string) => {
    polledRef.current.add(installationId);
    setPolled(new Set(polledRef.current));
  }, []);
  const stopPolling = useCallback((installationId: string) => {
    polledRef.current.delete(installationId);
    setPolled(new Set(polledRef.current));
  }, []);

  const markModpackUpdates = useCallback(
    (status: ServerStatus) => {
      if (!status.modpacks?.length) return;
      const { instances: list, selectedEditions: editions } = inputsRef.current;
      setAllInstallStates((states) => statesAfterModpackVersions(states, status.modpacks, list, editions, currentOperation.current, now()));
    },
    [now],
  );

  const installStates = useMemo(() => statesByInstance(instances, allInstallStates, selectedEditions), [instances, allInstallStates, selectedEditions]);
  const manualDownloads = useMemo(() => {
    const byUuid: Record<string, ManualDownload[]> = {};
    for (const instance of instances) {
      const manuals = manualsById[installationIdOf(instance.uuid, editionOf(instance, selectedEditions))];
      if (manuals) byUuid[instance.uuid] = manuals;
    }
    return byUuid;
  }, [instances, manualsById, selectedEditions]);

  return useMemo(
    () => ({
      allInstallStates,
      installStates,
      manualDownloads,
      runningInstanceId,
      runningNow: runningRef,
      polled,
      currentOperation,
      readInstallState,
      setInstallState,
      setRunningInstanceId,
      startPolling,
      stopPolling,
      markModpackUpdates,
    }),
    [allInstallStates, installStates, manualDownloads, runningInstanceId, polled, readInstallState, setInstallState, setRunningInstanceId, startPolling, stopPolling, markModpackUpdates],
  );
}
