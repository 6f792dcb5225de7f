// Per-instance state kept between runs: selection, editions, recently played, memory choices and play
// statistics, with the texts the library shows from them.
import {
  type KeyValueStore,
  STORAGE_KEYS,
  browserStore,
  instanceMemoryKey,
  instanceStatsKey,
  lightSuggestionKey,
  isPlainObject,
  parseJson,
  readText,
  removeQuietly,
  writeTextQuietly,
} from './store';

export type Edition = 'full' | 'light';

export const RECENTLY_PLAYED_LIMIT = 5;
export const MIN_MEMORY_MB = 1024;
export const COBBLE_MIN_MEMORY_MB = 5120;
export const COBBLE_INSTANCE_IDS = ['quillon-cobble', 'quillon-cobble-full', 'quillon-cobble-light'] as const;

function isEdition(value: unknown): value is Edition {
  return value === 'full' || value === 'light';
}

// ---- recently played ----

export function readRecentlyPlayed(store: KeyValueStore = browserStore()): string[] {
  const parsed = parseJson(readText(store, STORAGE_KEYS.recentlyPlayed));
  if (!Array.isArray(parsed)) return [];
  const result: string[] = [];
  for (const item of parsed) {
    if (typeof item !== 'string' || item.trim() === '' || result.includes(item)) continue;
    result.push(item);
    if (result.length === RECENTLY_PLAYED_LIMIT) break;
  }
  return result;
}

export function recordRecentlyPlayed(
  uuid: string,
  previous: readonly string[],
  store: KeyValueStore = browserStore(),
): string[] {
  const next = [uuid, ...previous.filter((item) => item !== uuid)].slice(0, RECENTLY_PLAYED_LIMIT);
  writeTextQuietly(store, STORAGE_KEYS.recentlyPlayed, JSON.stringify(next));
  return next;
}

// ---- selected editions ----

export function readSelectedEditions(store: KeyValueStore = browserStore()): Record<string, Edition> {
  const parsed = parseJson(readText(store, STORAGE_KEYS.selectedEditions));
  const result: Record<string, Edition> = {};
  if (!isPlainObject(parsed)) return result;
  for (const [uuid, edition] of Object.entries(parsed)) {
    if (isEdition(edition)) result[uuid] = edition;
  }
  return result;
}

// Stores the choice only when the instance offers that edition; the whole object is rewritten.
export function storeEditionChoice(
  current: Readonly<Record<string, Edition>>,
  uuid: string,
  edition: Edition,
  availableEditions: readonly string[],
  store: KeyValueStore = browserStore(),
): Record<string, Edition> {
  if (!availableEditions.includes(edition)) return { ...current };
  const next = { ...current, [uuid]: edition };
  writeTextQuietly(store, STORAGE_KEYS.selectedEditions, JSON.stringify(next));
  return next;
}

// ---- selected instance ----

export function readSelectedInstance(
  builtInFirst: string | undefined,
  store: KeyValueStore = browserStore(),
): string | undefined {
  const stored = readText(store, STORAGE_KEYS.selectedInstance);
  if (stored !== null && stored !== '') return stored;
  return builtInFirst;
}

// Keeps the stored selection in step with the selection and the instance list.
export function syncSelectedInstance(
  selected: string | undefined | null,
  instanceIds: readonly string[],
  store: KeyValueStore = browserStore(),
): void {
  if (!selected || !instanceIds.includes(selected)) {
    removeQuietly(store, STORAGE_KEYS.selectedInstance);
  } else {
    writeTextQuietly(store, STORAGE_KEYS.selectedInstance, selected);
  }
}

// ---- server memory (published by the instance manifest) ----

export function storeServerMemory(uuid: string, memoryMb: unknown, store: KeyValueStore = browserStore()): void {
  if (uuid === '' || typeof memoryMb !== 'number' || !Number.isFinite(memoryMb) || memoryMb < MIN_MEMORY_MB) return;
  const text = readText(store, STORAGE_KEYS.serverMemory);
  const parsed = text === null ? {} : parseJson(text);
  const table = isPlainObject(parsed) ? { ...parsed } : {};
  table[uuid] = memoryMb;
  writeTextQuietly(store, STORAGE_KEYS.serverMemory, JSON.stringify(table));
}

export function readServerMemory(uuid: string, store: KeyValueStore = browserStore()): number | undefined {
  const parsed = parseJson(readText(store, STORAGE_KEYS.serverMemory));
  if (!isPlainObject(parsed)) return undefined;
  const value = parsed[uuid];
  return typeof value === 'number' && Number.isFinite(value) && value >= MIN_MEMORY_MB ? value : undefined;
}

// ---- the player's memory per instance and edition ----

export function isCobbleInstance(uuid: string): boolean {
  return (COBBLE_INSTANCE_IDS as readonly string[]).includes(uuid);
}

export function readInstanceMemory(
  uuid: string,
  edition: string,
  store: KeyValueStore = browserStore(),
): number | undefined {
  const key = instanceMemoryKey(uuid, edition);
  const text = readText(store, key);
  if (text === null || text.trim() === '') return undefined;
  const value = Number(text);
  if (!Number.isFinite(value) || value < MIN_MEMORY_MB) return undefined;
  if (isCobbleInstance(uuid) && value < COBBLE_MIN_MEMORY_MB) {
    writeTextQuietly(store, key, String(COBBLE_MIN_MEMORY_MB));
    return COBBLE_MIN_MEMORY_MB;
  }
  return value;
}

export function writeInstanceMemory(
  uuid: string,
  edition: string,
  memoryMb: number | undefined | null,
  store: KeyValueStore = browserStore(),
): void {
  const key = instanceMemoryKey(uuid, edition);
  if (memoryMb === undefined || memoryMb === null || !Number.isFinite(memoryMb)) {
    removeQuietly(store, key);
    return;
  }
  let value = Math.round(memoryMb);
  if (isCobbleInstance(uuid)) value = Math.max(value, COBBLE_MIN_MEMORY_MB);
  writeTextQuietly(store, key, String(value));
}

// Raises any stored choice of the cobble server's instances below its floor (run at start and after
// each load of the instance list).
export function repairCobbleMemory(store: KeyValueStore = browserStore()): void {
  for (const uuid of COBBLE_INSTANCE_IDS) {
    for (const edition of ['full', 'light']) readInstanceMemory(uuid, edition, store);
  }
}

// ---- play statistics ----

export interface InstanceStats {
  playedMs: number;
  lastPlayedAt?: string;
  lastPlayedEdition?: Edition;
  crashedAt?: string;
}

export function readInstanceStats(uuid: string, store: KeyValueStore = browserStore()): InstanceStats {
  const parsed = parseJson(readText(store, instanceStatsKey(uuid)));
  if (!isPlainObject(parsed)) return { playedMs: 0 };
  const played = parsed.playedMs;
  const stats: InstanceStats = {
    playedMs: typeof played === 'number' && Number.isFinite(played) ? Math.max(0, played) : 0,
  };
  if (typeof parsed.lastPlayedAt === 'string') stats.lastPlayedAt = parsed.lastPlayedAt;
  if (isEdition(parsed.lastPlayedEdition)) stats.lastPlayedEdition = parsed.lastPlayedEdition;
  if (typeof parsed.crashedAt === 'string') stats.crashedAt = parsed.crashedAt;
  return stats;
}

function writeStats(uuid: string, stats: InstanceStats, store: KeyValueStore): InstanceStats {
  writeTextQuietly(store, instanceStatsKey(uuid), JSON.stringify(stats));
  return stats;
}

export function recordLaunchStart(
  uuid: string,
  edition: Edition,
  store: KeyValueStore = browserStore(),
  now: () => number = Date.now,
): InstanceStats {
  const stats = readInstanceStats(uuid, store);
  return writeStats(uuid, { ...stats, lastPlayedAt: new Date(now()).toISOString(), lastPlayedEdition: edition }, store);
}

// `crashed`: the game ended unsuccessfully and left a crash report.
export function recordSessionEnd(
  uuid: string,
  elapsedMs: unknown,
  crashed: boolean,
  store: KeyValueStore = browserStore(),
  now: () => number = Date.now,
): InstanceStats {
  const stats = readInstanceStats(uuid, store);
  const nowText = new Date(now()).toISOString();
  const next: InstanceStats = { ...stats };
  if (typeof elapsedMs === 'number' && Number.isFinite(elapsedMs) && elapsedMs > 0) next.playedMs += elapsedMs;
  if (next.lastPlayedAt === undefined) next.lastPlayedAt = nowText;
  if (crashed) next.crashedAt = nowText;
  return writeStats(uuid, next, store);
}

// The "minecraft-exited" payload members the statistics use.
export interface GameExit {
  instance_uuid: string;
  success: boolean;
  elapsed_ms?: number | null;
  crash_report?: string | null;
}

// Records a game's exit: the play time grows, and an unsuccessful exit that left a crash report marks a crash.
export function recordGameExit(
  exit: GameExit,
  store: KeyValueStore = browserStore(),
  now: () => number = Date.now,
): InstanceStats {
  const crashed = !exit.success && typeof exit.crash_report === 'string' && exit.crash_report !== '';
  return recordSessionEnd(exit.instance_uuid, exit.elapsed_ms, crashed, store, now);
}

export function clearCrashMark(uuid: string, store: KeyValueStore = browserStore()): InstanceStats {
  const stats = readInstanceStats(uuid, store);
  if (stats.crashedAt === undefined) return stats;
  const { crashedAt: _dropped, ...rest } = stats;
  void _dropped;
  return writeStats(uuid, rest, store);
}

// ---- the light-edition suggestion ----

export function isLightSuggestionHidden(uuid: string, store: KeyValueStore = browserStore()): boolean {
  return readText(store, lightSuggestionKey(uuid)) === 'hidden';
}

// Yields false when the store refused the write.
export function hideLightSuggestion(uuid: string, store: KeyValueStore = browserStore()): boolean {
  return writeTextQuietly(store, lightSuggestionKey(uuid), 'hidden');
}

export function playTimeText(playedMs: number): string {
  const minutes = Number.isFinite(playedMs) ? Math.floor(Math.max(0, playedMs) / 60_000) : 0;
  if (minutes < 1) return 'Aún no has jugado';
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${minutes} min`;
  if (rest > 0) return `${hours} h ${rest} min`;
  return `${hours} h`;
}
