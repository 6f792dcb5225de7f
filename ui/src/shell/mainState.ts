// The part of the main state that the frame reads: the instance list (the built-in official list, joined
// inside the desktop shell by the instances the core reports), the install states, the selection, the
// chosen editions and the recently played list. The library and play-flow pages extend it.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { friendlyBackendError } from '../errors/classify';
import { type CorePort, failureText } from '../storage/corePort';
import { readRecentlyPlayed, readSelectedEditions, readSelectedInstance, storeEditionChoice, syncSelectedInstance } from '../storage/instances';
import type { AuthState } from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import type { KeyValueStore } from '../storage/store';
import { isPlainObject } from '../storage/store';
import { logError } from '../bridge/core';
import { type InstallStateRecord, type InstanceRecord, builtInInstances, installationIdOf } from './instanceLook';

const OFFICIAL_PATTERN = /^quillon-(cobble|rpg|vanilla)(?:-(full|light))?$/;

export interface ClaimResult {
  ok: boolean;
  message: string;
}

export interface MainState {
  instances: InstanceRecord[];
  installStates: Record<string, InstallStateRecord>;
  selectedId: string | undefined;
  selectedEditions: Record<string, string>;
  recentlyPlayed: string[];
  runningId: string | undefined;
  ban: null;
  setSelectedId(uuid: string): void;
  setSelectedEdition(instance: InstanceRecord, edition: string): void;
  claimInstanceCode(code: string): Promise<ClaimResult>;
}

function nullable(text: string | undefined | null): string | null {
  return text && text.trim() !== '' ? text : null;
}

export function useMainState(auth: AuthState, settings: LauncherSettings, core: CorePort, store: KeyValueStore): MainState {
  const [instances, setInstances] = useState<InstanceRecord[]>(() => builtInInstances());
  const [installStates, setInstallStates] = useState<Record<string, InstallStateRecord>>({});
  const [selectedId, setSelectedIdState] = useState<string | undefined>(() => readSelectedInstance(builtInInstances()[0]?.uuid, store));
  const [selectedEditions, setSelectedEditions] = useState<Record<string, string>>(() => readSelectedEditions(store));
  const [recentlyPlayed] = useState<string[]>(() => readRecentlyPlayed(store));
  const signedIn = auth.status === 'profile_loaded' && Boolean(auth.profile);
  const profileId = signedIn ? (auth.profile?.id ?? null) : null;
  const profileName = signedIn ? (auth.profile?.name ?? null) : null;
  const desktop = core.isDesktopShell();

  const loadInstances = useCallback(async (): Promise<InstanceRecord[] | null> => {
    try {
      const reply = await core.invoke<unknown>('instances', { profileId, profileName, backendUrl: nullable(settings.backend_url) });
      const extra = (Array.isArray(reply) ? reply : []).filter(
        (record): record is InstanceRecord => isPlainObject(record) && typeof record.uuid === 'string' && !OFFICIAL_PATTERN.test(record.uuid),
      );
      const builtIn = builtInInstances();
      return [...builtIn, ...extra.filter((record) => !builtIn.some((official) => official.uuid === record.uuid))];
    } catch (error) {
      logError('load_instances', failureText(error));
      return null;
    }
  }, [core, profileId, profileName, settings.backend_url]);

  // Inside the shell: the instance list, then the install state of every edition, one after another.
  useEffect(() => {
    if (!desktop || auth.status === 'refreshing') return;
    let gone = false;
    void (async () => {
      const list = (await loadInstances()) ?? builtInInstances();
      if (gone) return;
      setInstances(list);
      const states: Record<string, InstallStateRecord> = {};
      for (const instance of list) {
        for (const edition of instance.available_editions?.length ? instance.available_editions : ['full']) {
          try {
            const state = await core.invoke<unknown>('install_state', { instanceUuid: instance.uuid, edition });
            if (isPlainObject(state)) states[installationIdOf(instance.uuid, edition)] = state as InstallStateRecord;
          } catch (error) {
            logError('install_state', failureText(error));
          }
          if (gone) return;
        }
      }
      setInstallStates(states);
    })();
    return () => {
      gone = true;
    };
  }, [desktop, auth.status, loadInstances, core]);

  useEffect(() => {
    syncSelectedInstance(selectedId, instances.map((instance) => instance.uuid), store);
  }, [selectedId, instances, store]);

  const setSelectedId = useCallback((uuid: string) => setSelectedIdState(uuid), []);
  const setSelectedEdition = useCallback(
    (instance: InstanceRecord, edition: string) => {
      if (edition !== 'full' && edition !== 'light') return;
      setSelectedEditions((current) =>
        storeEditionChoice(current as Record<string, 'full' | 'light'>, instance.uuid, edition, instance.available_editions ?? [], store),
      );
    },
    [store],
  );

  const claimInstanceCode = useCallback(
    async (raw: string): Promise<ClaimResult> => {
      const code = raw.trim();
      if (code === '') return { ok: false, message: 'Código requerido.' };
      if (!signedIn) return { ok: false, message: 'Inicia sesión antes de reclamar una instancia.' };
      if (!desktop) {
        const uuid = `demo-evento-${Date.now()}`;
        const record: InstanceRecord = {
          uuid,
          display_name: `Evento ${code.slice(-4).toUpperCase()}`,
          launcher_label: 'Instancia privada',
          available_editions: ['full'],
          default_edition: 'full',
          status: 'ready',
        };
        setInstances((list) => [record, ...list]);
        setSelectedIdState(uuid);
        return { ok: true, message: 'Instancia agregada en modo demo.' };
      }
      try {
        const claimed = await core.invoke<unknown>('claim_instance_code', {
          profileId,
          profileName,
          code,
          backendUrl: nullable(settings.backend_url),
        });
        const list = await loadInstances();
        if (list) setInstances(list);
        if (isPlainObject(claimed) && typeof claimed.uuid === 'string') setSelectedIdState(claimed.uuid);
        return { ok: true, message: 'Instancia agregada.' };
      } catch (error) {
        const text = failureText(error);
        logError('claim_instance_code', text);
        return { ok: false, message: friendlyBackendError(text) };
      }
    },
    [signedIn, desktop, core, profileId, profileName, settings.backend_url, loadInstances],
  );

  return useMemo(
    () => ({
      instances,
      installStates,
      selectedId,
      selectedEditions,
      recentlyPlayed,
      runningId: undefined,
      ban: null,
      setSelectedId,
      setSelectedEdition,
      claimInstanceCode,
    }),
    [instances, installStates, selectedId, selectedEditions, recentlyPlayed, setSelectedId, setSelectedEdition, claimInstanceCode],
  );
}
