// The instance list as the main state holds it: loads inside the desktop shell (at start, on changes of the
// sign-in status, the profile and the back-end URL, and on request), the selection with its fallbacks, the
// ban record and the claim of an access code. Replies are applied as they arrive: the last one wins.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { BanInfo } from '../errors/classify';
import { logError as bridgeLogError } from '../bridge/core';
import { type CorePort, failureText } from '../storage/corePort';
import type { AuthState } from '../storage/profile';
import type { LauncherSettings } from '../storage/settings';
import { type ClaimResult, type ListState, claimInstanceCode as claimCode, listAfterBan, listAfterFailure, listAfterReply } from './model';
import { type InstanceRecord, builtInInstances } from './look';

export interface InstanceListOptions {
  // The last published server status applied to a list (the list unchanged while none was published).
  applyStatus?: (list: InstanceRecord[]) => InstanceRecord[];
  // The installation currently running, marked as such in every new list.
  runningId?: string;
  logError?: (context: string, text: string) => void;
  now?: () => number;
}

export interface InstanceList {
  instances: InstanceRecord[];
  selectedId: string;
  launcherBan: BanInfo | null;
  // Signed in inside the shell (where a load starts at once) and no load finished yet.
  firstLoadPending: boolean;
  // A load (reply or failure) has finished at least once.
  listLoaded: boolean;
  setSelectedId(uuid: string): void;
  setInstances(update: (list: InstanceRecord[]) => InstanceRecord[]): void;
  loadInstances(profileId: string | null, profileName: string | null): Promise<void>;
  claimInstanceCode(code: string): Promise<ClaimResult>;
  // A ban found in another command's failure (preparing or launching): the list and selection go.
  applyBanFailure(text: string): void;
}

function nullable(text: string | undefined | null): string | null {
  return text && text.trim() !== '' ? text : null;
}

export function useInstanceList(
  auth: AuthState,
  settings: Pick<LauncherSettings, 'backend_url'>,
  core: CorePort,
  initialSelection: string,
  options: InstanceListOptions = {},
): InstanceList {
  const [state, setState] = useState<ListState>(() => ({ instances: builtInInstances(), selectedId: initialSelection, ban: null }));
  const [loaded, setLoaded] = useState(false);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const signedIn = auth.status === 'profile_loaded' && Boolean(auth.profile);
  const profileId = signedIn ? (auth.profile?.id ?? null) : null;
  const profileName = signedIn ? (auth.profile?.name ?? null) : null;
  const desktop = core.isDesktopShell();
  const backendUrl = nullable(settings.backend_url);
  const log = useCallback((context: string, text: string) => (optionsRef.current.logError ?? bridgeLogError)(context, text), []);

  const loadInstances = useCallback(
    async (id: string | null, name: string | null) => {
      try {
        const reply = await core.invoke<unknown>('instances', { profileId: id, profileName: name, backendUrl });
        const { applyStatus = (list: InstanceRecord[]) => list, runningId } = optionsRef.current;
        setState((current) => listAfterReply(current, reply, { applyStatus, runningId }));
      } catch (error) {
        const text = failureText(error);
        log('load_instances', text);
        setState((current) => listAfterFailure(current, text));
      } finally {
        setLoaded(true);
      }
    },
    [core, backendUrl, log],
  );

  // While a stored session is being restored the list waits: the restore's outcome starts the load.
  useEffect(() => {
    if (desktop && auth.status !== 'refreshing') void loadInstances(profileId, profileName);
  }, [desktop, auth.status, profileId, profileName, loadInstances]);

  // A new back-end forgets the ban of the old one.
  const lastBackend = useRef(settings.backend_url);
  useEffect(() => {
    if (lastBackend.current === settings.backend_url) return;
    lastBackend.current = settings.backend_url;
    setState((current) => (current.ban ? { ...current, ban: null } : current));
  }, [settings.backend_url]);

  const setSelectedId = useCallback((uuid: string) => setState((current) => ({ ...current, selectedId: uuid })), []);
  const setInstances = useCallback((update: (list: InstanceRecord[]) => InstanceRecord[]) => setState((current) => ({ ...current, instances: update(current.instances) })), []);
  const applyBanFailure = useCallback((text: string) => setState((current) => listAfterBan(current, text)), []);

  const claimInstanceCode = useCallback(
    (code: string) =>
      claimCode(code, {
        signedIn,
        desktop,
        claim: (trimmed) => core.invoke<unknown>('claim_instance_code', { profileId, profileName, code: trimmed, backendUrl }),
        reload: () => loadInstances(profileId, profileName),
        select: setSelectedId,
        addDemo: (record) => setState((current) => ({ ...current, instances: [record, ...current.instances] })),
        onBan: applyBanFailure,
        logError: log,
        failureText,
        now: optionsRef.current.now ?? Date.now,
      }),
    [signedIn, desktop, core, profileId, profileName, backendUrl, loadInstances, setSelectedId, applyBanFailure, log],
  );

  return useMemo(
    () => ({
      instances: state.instances,
      selectedId: state.selectedId,
      launcherBan: state.ban,
      firstLoadPending: signedIn && desktop && !loaded,
      listLoaded: loaded,
      setSelectedId,
      setInstances,
      loadInstances,
      claimInstanceCode,
      applyBanFailure,
    }),
    [state, signedIn, desktop, loaded, setSelectedId, setInstances, loadInstances, claimInstanceCode, applyBanFailure],
  );
}
