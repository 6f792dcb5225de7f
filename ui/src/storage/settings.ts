// The launcher settings as the interface holds them, stored under "quillon-settings" and handed whole to
// the core, which writes them to its settings file and never reads them back.
import { shellBackendUrl } from '../bridge/core';
import { type CorePort, desktopCorePort } from './corePort';
import {
  type KeyValueStore,
  STORAGE_KEYS,
  browserStore,
  isPlainObject,
  parseJson,
  readText,
  writeTextQuietly,
} from './store';

export type InterfaceLanguage = 'es' | 'en' | 'fr';

export interface LauncherSettings {
  app_theme: string;
  language: InterfaceLanguage | string;
  data_dir: string;
  java_path: string;
  backend_url: string;
  max_parallel_downloads: number;
  memory_mb: number;
  use_server_memory: boolean;
  auto_update: boolean;
  close_on_launch: boolean;
  microsoft_client_id: string;
  // Keys a stored object carries beyond these travel unchanged.
  [extra: string]: unknown;
}

export const DEFAULT_BACKEND_URL = 'https://api.ferncastwood.com';
// The community's public Microsoft application (client) id.
export const DEFAULT_MICROSOFT_CLIENT_ID = '6b1f4e2a-93c7-4d58-a0e1-27f9c3b8d416';
export const AUTO_DETECT_JAVA = 'Auto detectar Java/GraalVM';

export const DEFAULT_SETTINGS: Readonly<LauncherSettings> = Object.freeze({
  app_theme: 'dark',
  language: 'es',
  data_dir: '%APPDATA%\\quillon-launcher\\client\\data',
  java_path: AUTO_DETECT_JAVA,
  backend_url: DEFAULT_BACKEND_URL,
  max_parallel_downloads: 6,
  memory_mb: 4096,
  use_server_memory: true,
  auto_update: true,
  close_on_launch: false,
  microsoft_client_id: DEFAULT_MICROSOFT_CLIENT_ID,
});

// The back-end the interface starts with: the one the launcher was started with, else the community's.
export function defaultBackendUrl(): string {
  return shellBackendUrl() ?? DEFAULT_BACKEND_URL;
}

export function defaultSettings(): LauncherSettings {
  return { ...DEFAULT_SETTINGS, backend_url: defaultBackendUrl() };
}

export function readSettings(store: KeyValueStore = browserStore()): LauncherSettings {
  const parsed = parseJson(readText(store, STORAGE_KEYS.settings));
  if (!isPlainObject(parsed)) return defaultSettings();
  for (const textKey of ['backend_url', 'microsoft_client_id']) {
    if (textKey in parsed && typeof parsed[textKey] !== 'string') return defaultSettings();
  }
  const settings: LauncherSettings = { ...defaultSettings(), ...parsed } as LauncherSettings;
  // A stored community default is no choice of the player's: the back-end the launcher was started with holds.
  const storedBackend = settings.backend_url.trim();
  if (storedBackend === '' || storedBackend === DEFAULT_BACKEND_URL) settings.backend_url = defaultBackendUrl();
  if (settings.microsoft_client_id.trim() === '') settings.microsoft_client_id = DEFAULT_MICROSOFT_CLIENT_ID;
  settings.use_server_memory = parsed.use_server_memory !== false;
  return settings;
}

// Stores the settings and hands them to the core; a failure of the command changes nothing, and a store
// that refuses the write leaves the held settings in force for the session.
export async function saveSettings(
  settings: LauncherSettings,
  store: KeyValueStore = browserStore(),
  core: CorePort = desktopCorePort,
): Promise<void> {
  writeTextQuietly(store, STORAGE_KEYS.settings, JSON.stringify(settings));
  if (!core.isDesktopShell()) return;
  try {
    await core.invoke('save_settings', { settings });
  } catch {
    // The core's copy only serves the core; the interface keeps working with its own.
  }
}

export function normalizeLanguage(value: unknown): InterfaceLanguage {
  return value === 'en' || value === 'fr' ? value : 'es';
}

// The `backendUrl` argument of the self-update commands: left out when the trimmed setting is empty.
export function updateCommandArgs(settings: Pick<LauncherSettings, 'backend_url'>): Record<string, unknown> {
  const trimmed = (settings.backend_url ?? '').trim();
  return trimmed === '' ? {} : { backendUrl: trimmed };
}
