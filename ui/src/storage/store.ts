// The interface's persistent store: the web view's per-origin local storage, reached through one small
// interface so that tests and the demonstration harness can hand in their own.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

class MemoryStore implements KeyValueStore {
  private readonly values = new Map<string, string>();
  getItem(key: string): string | null {
    return this.values.has(key) ? (this.values.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    this.values.set(key, String(value));
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
}

let fallback: MemoryStore | null = null;

// The page's local storage; an in-memory store when the page has none (or refuses access to it).
export function browserStore(): KeyValueStore {
  try {
    if (typeof window !== 'undefined' && window.localStorage) return window.localStorage;
  } catch {
    // Access refused (private mode, disabled storage): keep working in memory.
  }
  if (!fallback) fallback = new MemoryStore();
  return fallback;
}

export function memoryStore(): KeyValueStore {
  return new MemoryStore();
}

export function readText(store: KeyValueStore, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

// Writes whose refusal the caller may ignore (quota exceeded and the like).
export function writeTextQuietly(store: KeyValueStore, key: string, value: string): boolean {
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeQuietly(store: KeyValueStore, key: string): void {
  try {
    store.removeItem(key);
  } catch {
    // nothing to do
  }
}

export function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const STORAGE_KEYS = {
  settings: 'quillon-settings',
  authProfile: 'quillon-auth-profile',
  rateLimitUntil: 'quillon-auth-rate-limit-until',
  selectedInstance: 'quillon-selected-instance',
  serverMemory: 'quillon-server-memory',
  recentlyPlayed: 'quillon-recently-played-instances',
  selectedEditions: 'quillon-selected-editions',
  instanceStatsPrefix: 'quillon-instance-stats-v1:',
  instanceMemoryPrefix: 'quillon-instance-memory-v1:',
  justUpdated: 'quillon.just_updated',
  lightSuggestionPrefix: 'quillon-light-suggestion-v1:',
  socialCapabilitiesPrefix: 'quillon:social:capabilities:',
  noticeDecisionPrefix: 'quillon-notice-decision-v1:',
  storeCatalogPrefix: 'quillon-tebex-catalog-v2:',
  savedSkins: 'quillon-saved-skins',
} as const;

export function instanceStatsKey(uuid: string): string {
  return STORAGE_KEYS.instanceStatsPrefix + uuid;
}

export function instanceMemoryKey(uuid: string, edition: string): string {
  return `${STORAGE_KEYS.instanceMemoryPrefix}${uuid}:${edition}`;
}

export function lightSuggestionKey(uuid: string): string {
  return STORAGE_KEYS.lightSuggestionPrefix + uuid;
}

// The back-end address as the social capabilities cache names it: trimmed, one trailing "/" removed.
export function socialCapabilitiesKey(backendUrl: string): string {
  const trimmed = backendUrl.trim();
  return STORAGE_KEYS.socialCapabilitiesPrefix + (trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed);
}

export const SOCIAL_CAPABILITIES_LAST_KEY = STORAGE_KEYS.socialCapabilitiesPrefix + 'last';

export function noticeDecisionKey(newsId: string): string {
  return STORAGE_KEYS.noticeDecisionPrefix + newsId;
}

// The store catalogue cache is keyed by the back-end setting exactly as held.
export function storeCatalogKey(backendUrl: string): string {
  return STORAGE_KEYS.storeCatalogPrefix + backendUrl;
}
