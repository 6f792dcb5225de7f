// The part of the main state that the frame reads: the instance list (the library's hook: the built-in
// official list merged with what the core reports, its selection fallbacks and the ban record), the install
// states, the chosen editions and the recently played list. The play-flow pages extend it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { BanInfo } from '../errors/classify';
import { type ClaimResult } from '../library/model';
import { useInstanceList } from '../library/useInstanceList';
import { type NewsItem, type ServerStatus, applyInstanceAvailability } from '../status/model';
import { type NewsAndStatus, useNewsAndStatus } from '../status/useNewsAndStatus';
import { type CorePort, failureText } from '../storage/corePort';
import { readRecentlyPlayed, readSelectedEditions, readSelectedInstance, storeEditionChoice, syncSelectedInstance } from '../storage/instances';
import type { AuthState } from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import type { KeyValueStore } from '../storage/store';
import { isPlainObject } from '../storage/store';
import { logError } from '../bridge/core';
import { type InstallStateRecord, type InstanceRecord, builtInInstances, editionOf, installationIdOf } from './instanceLook';
import { selectedInstanceOf } from './model';

export type { ClaimResult };

export interface MainState {
  instances: InstanceRecord[];
  installStates: Record<string, InstallStateRecord>;
  selectedId: string;
  // The selected instance (else the first), with the availability of its selected edition applied.
  selectedInstance: InstanceRecord | undefined;
  selectedEditions: Record<string, string>;
  recentlyPlayed: string[];
  runningId: string | undefined;
  // Sets or forgets the instance whose game this interface started.
  setRunningId(uuid: string | undefined): void;
  launcherBan: BanInfo | null;
  // Signed in inside the shell and the instance list not loaded yet.
  instancesPending: boolean;
  setSelectedId(uuid: string): void;
  setSelectedEdition(instance: InstanceRecord, edition: string): void;
  loadInstances(profileId: string | null, profileName: string | null): Promise<void>;
  claimInstanceCode(code: string): Promise<ClaimResult>;
  news: NewsItem[];
  newsLoading: boolean;
  newsError: string | null;
  serverStatus: ServerStatus | null;
  serverStatusLoading: boolean;
  refreshNews(): Promise<void>;
  refreshServerStatus(): Promise<void>;
  publishStatus(record: ServerStatus): ServerStatus;
}

export interface MainStateOptions {
  // Runs after each status refresh with the published record (the modpack-update marker).
  afterStatus?: (status: ServerStatus) => void;
}

function editionsOf(instance: InstanceRecord): string[] {
  return instance.available_editions?.length ? instance.available_editions : ['full'];
}

export function useMainState(
  auth: AuthState,
  settings: LauncherSettings,
  core: CorePort,
  store: KeyValueStore,
  options: MainStateOptions = {},
): MainState {
  const [initialSelection] = useState(() => readSelectedInstance(builtInInstances()[0]?.uuid, store) ?? '');
  const statusRef = useRef<NewsAndStatus | null>(null);
  const [runningId, setRunningId] = useState<string | undefined>(undefined);
  const list = useInstanceList(auth, settings, core, initialSelection, {
    applyStatus: (records) => statusRef.current?.applyPublishedStatus(records) ?? records,
    runningId,
  });
  const desktop = core.isDesktopShell();
  const signedIn = auth.status === 'profile_loaded' && Boolean(auth.profile);
  const profileId = signedIn ? (auth.profile?.id ?? null) : null;
  const profileName = signedIn ? (auth.profile?.name ?? null) : null;
  const status = useNewsAndStatus({
    desktop,
    backendUrl: settings.backend_url ?? '',
    signInKey: `${auth.status}/${profileId ?? ''}`,
    applyToList: list.setInstances,
    reloadInstances: () => void list.loadInstances(profileId, profileName),
    afterStatus: options.afterStatus,
  });
  statusRef.current = status;
  const { instances, selectedId } = list;
  const [installStates, setInstallStates] = useState<Record<string, InstallStateRecord>>({});
  const [selectedEditions, setSelectedEditions] = useState<Record<string, string>>(() => readSelectedEditions(store));
  const [recentlyPlayed] = useState<string[]>(() => readRecentlyPlayed(store));

  // Inside the shell, once the list has loaded: the install state of every edition of the list, one after
  // another, whenever the set of installations changes (a status refresh that keeps the same instances
  // reads nothing).
  const installations = instances.flatMap((instance) => editionsOf(instance).map((edition) => `${instance.uuid}/${edition}`)).join('\n');
  useEffect(() => {
    if (!desktop || !list.listLoaded || installations === '') return;
    let gone = false;
    void (async () => {
      const states: Record<string, InstallStateRecord> = {};
      for (const entry of installations.split('\n')) {
        const [uuid, edition] = entry.split('/');
        try {
          const state = await core.invoke<unknown>('install_state', { instanceUuid: uuid, edition });
          if (isPlainObject(state)) states[installationIdOf(uuid, edition)] = state as InstallStateRecord;
        } catch (error) {
          logError('install_state', failureText(error));
        }
        if (gone) return;
      }
      setInstallStates(states);
    })();
    return () => {
      gone = true;
    };
  }, [desktop, list.listLoaded, installations, core]);

  useEffect(() => {
    syncSelectedInstance(selectedId, instances.map((instance) => instance.uuid), store);
  }, [selectedId, instances, store]);

  const setSelectedEdition = useCallback(
    (instance: InstanceRecord, edition: string) => {
      if (edition !== 'full' && edition !== 'light') return;
      setSelectedEditions((current) =>
        storeEditionChoice(current as Record<string, 'full' | 'light'>, instance.uuid, edition, instance.available_editions ?? [], store),
      );
    },
    [store],
  );

  const selectedInstance = useMemo(() => {
    const found = selectedInstanceOf(instances, selectedId);
    return found && applyInstanceAvailability(found, status.serverStatus?.instance_availability, editionOf(found, selectedEditions));
  }, [instances, selectedId, selectedEditions, status.serverStatus]);

  return useMemo(
    () => ({
      instances,
      installStates,
      selectedId,
      selectedInstance,
      selectedEditions,
      recentlyPlayed,
      runningId,
      setRunningId,
      launcherBan: list.launcherBan,
      instancesPending: list.firstLoadPending,
      setSelectedId: list.setSelectedId,
      setSelectedEdition,
      loadInstances: list.loadInstances,
      claimInstanceCode: list.claimInstanceCode,
      news: status.news,
      newsLoading: status.newsLoading,
      newsError: status.newsError,
      serverStatus: status.serverStatus,
      serverStatusLoading: status.serverStatusLoading,
      refreshNews: status.refreshNews,
      refreshServerStatus: status.refreshServerStatus,
      publishStatus: status.publishStatus,
    }),
    [instances, installStates, selectedId, selectedInstance, selectedEditions, recentlyPlayed, runningId, list, status, setSelectedEdition],
  );
}
