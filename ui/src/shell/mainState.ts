// The part of the main state that the frame reads: the instance list (the library's hook: the built-in
// official list merged with what the core reports, its selection fallbacks and the ban record), the install
// states (the play flow's state), the chosen editions and the recently played list.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { BanInfo } from '../errors/classify';
import { type ClaimResult } from '../library/model';
import { useInstanceList } from '../library/useInstanceList';
import { type NewsItem, type ServerStatus, applyInstanceAvailability } from '../status/model';
import { type NewsAndStatus, useNewsAndStatus } from '../status/useNewsAndStatus';
import type { CorePort } from '../storage/corePort';
import { readRecentlyPlayed, readSelectedEditions, readSelectedInstance, storeEditionChoice, syncSelectedInstance } from '../storage/instances';
import type { AuthState } from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import type { KeyValueStore } from '../storage/store';
import { type InstallStates, type ManualDownload } from '../play/installStates';
import { type PlayState, usePlayState } from '../play/usePlayState';
import { type PlayFlow, usePlayFlow } from '../play/usePlayFlow';
import { useInstanceEvents } from '../social/instanceEvents';
import { type InstanceRecord, builtInInstances, editionOf } from './instanceLook';
import { selectedInstanceOf } from './model';

export type { ClaimResult };

export interface MainState {
  instances: InstanceRecord[];
  // Install states by instance uuid (each instance's current edition) and by installation id.
  installStates: InstallStates;
  allInstallStates: InstallStates;
  manualDownloads: Record<string, ManualDownload[]>;
  runningInstanceId: string | undefined;
  // The play flow's state and its writers.
  play: PlayState;
  // One instance operation at a time: launch, the download bar, memory.
  flow: PlayFlow;
  selectedId: string;
  // The selected instance (else the first), with the availability of its selected edition applied.
  selectedInstance: InstanceRecord | undefined;
  selectedEditions: Record<string, string>;
  recentlyPlayed: string[];
  runningId: string | undefined;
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
  // A launch found the player signed out.
  onSignOut?: (message: string) => void;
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
  const playRef = useRef<PlayState | null>(null);
  const list = useInstanceList(auth, settings, core, initialSelection, {
    applyStatus: (records) => statusRef.current?.applyPublishedStatus(records) ?? records,
    get runningId() {
      return playRef.current?.runningInstanceId;
    },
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
    afterStatus: (published) => {
      playRef.current?.markModpackUpdates(published);
      options.afterStatus?.(published);
    },
  });
  statusRef.current = status;
  // The back-end's instance events fetch the list again.
  useInstanceEvents({ desktop, backendUrl: settings.backend_url ?? '', signedIn, profileId, profileName }, () => void list.loadInstances(profileId, profileName));
  const { instances, selectedId } = list;
  const [selectedEditions, setSelectedEditions] = useState<Record<string, string>>(() => readSelectedEditions(store));
  const [recentlyPlayed, setRecentlyPlayed] = useState<string[]>(() => readRecentlyPlayed(store));
  const play = usePlayState({ core, store, instances, selectedId, selectedEditions, setInstances: list.setInstances, listLoaded: list.listLoaded });
  playRef.current = play;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const flow = usePlayFlow({
    core,
    store,
    auth,
    settings,
    play,
    instances,
    selectedId,
    selectedEditions,
    setInstances: list.setInstances,
    onBan: list.applyBanFailure,
    onSignOut: (message) => optionsRef.current.onSignOut?.(message),
    publishStatus: status.publishStatus,
    onRecentlyPlayed: setRecentlyPlayed,
    recentlyPlayed,
  });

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
      installStates: play.installStates,
      allInstallStates: play.allInstallStates,
      manualDownloads: play.manualDownloads,
      runningInstanceId: play.runningInstanceId,
      play,
      flow,
      selectedId,
      selectedInstance,
      selectedEditions,
      recentlyPlayed,
      runningId: play.runningInstanceId,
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
    [instances, play, flow, selectedId, selectedInstance, selectedEditions, recentlyPlayed, list, status, setSelectedEdition],
  );
}
