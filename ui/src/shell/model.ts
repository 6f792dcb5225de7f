// The frame's decisions, free of any drawing: which screen shows, which recent instances get a rail
// button, the badge text and the initials of an instance icon.
import {
  type InstallStateRecord,
  type InstanceRecord,
  editionOf,
  installationIdOf,
} from './instanceLook';

export type Page = 'home' | 'detail' | 'settings' | 'store' | 'downloads' | 'guides' | 'help' | 'avatar' | 'chat';
export type Screen = 'update' | 'loading' | 'ban' | 'signin' | 'shell';

export const RECENT_BUTTONS_LIMIT = 5;

export interface ScreenInputs {
  updateStage: string;
  authStatus: string;
  banned: boolean;
  // Signed in, the instance list loading and never loaded.
  instancesPending?: boolean;
}

// First match wins: an installing or failed update hides everything; a session being restored shows the
// loading screen, and so does the first instance list of a signed-in player; a signed-in player sees the ban
// screen when banned, else the shell; anyone else signs in.
export function chooseScreen({ updateStage, authStatus, banned, instancesPending = false }: ScreenInputs): Screen {
  if (updateStage === 'installing' || updateStage === 'error') return 'update';
  if (authStatus === 'refreshing') return 'loading';
  if (authStatus === 'profile_loaded' && instancesPending) return 'loading';
  if (authStatus === 'profile_loaded') return banned ? 'ban' : 'shell';
  return 'signin';
}

function isInstalled(state: InstallStateRecord | undefined): boolean {
  if (!state) return false;
  if (typeof state.downloaded === 'boolean') return state.downloaded;
  return state.status === 'ready';
}

export interface RecentEntry {
  instance: InstanceRecord;
  edition: string;
}

// The rail's recent instances: recently played ids in order, known instances only, each with the first
// installed edition among its chosen one and its available ones; at most five.
export function recentEntries(
  recentIds: readonly string[],
  instances: readonly InstanceRecord[],
  selectedEditions: Readonly<Record<string, string>>,
  installStates: Readonly<Record<string, InstallStateRecord>>,
): RecentEntry[] {
  const entries: RecentEntry[] = [];
  for (const id of recentIds) {
    if (entries.length === RECENT_BUTTONS_LIMIT) break;
    const instance = instances.find((candidate) => candidate.uuid === id);
    if (!instance) continue;
    const candidates = [editionOf(instance, selectedEditions), ...(instance.available_editions ?? [])];
    const edition = candidates.find((candidate) => isInstalled(installStates[installationIdOf(instance.uuid, candidate)]));
    if (edition === undefined) continue;
    entries.push({ instance, edition });
  }
  return entries;
}

// The first characters of the first two words, in capitals; "A" for a name without words.
export function initialsOf(name: string): string {
  const words = name.split(/\s+/).filter((word) => word.length > 0);
  const initials = words
    .slice(0, 2)
    .map((word) => [...word][0].toUpperCase())
    .join('');
  return initials === '' ? 'A' : initials;
}

// The text of a count badge: nothing for zero, at most "99".
export function badgeText(count: number): string | null {
  if (!Number.isFinite(count) || count <= 0) return null;
  return String(Math.min(99, Math.floor(count)));
}

// The selected instance: the one with the selected id, else the first of the list.
export function selectedInstanceOf(instances: readonly InstanceRecord[], selectedId: string | undefined): InstanceRecord | undefined {
  return instances.find((instance) => instance.uuid === selectedId) ?? instances[0];
}
