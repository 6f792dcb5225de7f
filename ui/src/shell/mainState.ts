// The part of the main state that the frame reads: the instance list (the library's hook: the built-in
// official list merged with what the core reports, its selection fallbacks and the ban record), the install
// states, the chosen editions and the recently played list. The play-flow pages extend it.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { BanInfo } from '../errors/classify';
import { type ClaimResult } from '../library/model';
import { useInstanceList } from '../library/useInstanceList';
import { type CorePort, failureText } from '../storage/corePort';
import { readRecentlyPlayed, readSelectedEditions, readSelectedInstance, storeEditionChoice, syncSelectedInstance } from '../storage/instances';
import type { AuthState } from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import type { KeyValueStore } from '../storage/store';
import { isPlainObject } from '../storage/store';
import { logError } from '../bridge/core';
import { type InstallStateRecord, type InstanceRecord, builtInInstances, installationIdOf } from './instanceLook';

export type { ClaimResult };

export interface MainState {
  instances: InstanceRecord[];
  installStates: Record<string, InstallStateRecord>;
  selectedId: string;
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
}

function editionsOf(instance: InstanceRecord): string[] {
  return instance.available_editions?.length ? instance.available_editions : ['full'];
}

export function useMainState(auth: AuthState, settings: LauncherSettings, core: CorePort, store: KeyValueStore): MainState {
  const [initialSelection] = useState(() => readSelectedInstance(builtInInstances()[0]?.uuid, store) ?? '');
  const list = useInstanceList(auth, settings, core, initialSelection);
  const { instances, selectedId } = list;
  const [installStates, setInstallStates] = useState<Record<string, InstallStateRecord>>({});
  const [selectedEditions, setSelectedEditions] = useState<Record<string, string>>(() => readSelectedEditions(store));
  const [recentlyPlayed] = useState<string[]>(() => readRecentlyPlayed(store));
  const desktop = core.isDesktopShell();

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

  return useMemo(
    () => ({
      instances,
      installStates,
      selectedId,
      selectedEditions,
      recentlyPlayed,
      runningId: undefined,
      launcherBan: list.launcherBan,
      instancesPending: list.firstLoadPending,
      setSelectedId: list.setSelectedId,
      setSelectedEdition,
      loadInstances: list.loadInstances,
      claimInstanceCode: list.claimInstanceCode,
    }),
    [instances, installStates, selectedId, selectedEditions, recentlyPlayed, list, setSelectedEdition],
  );
}
