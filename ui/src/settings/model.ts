// The settings page's working copy: which fields it edits, when it counts as changed, the account line and
// the Java rows.
import { type LauncherSettings, AUTO_DETECT_JAVA } from '../storage/settings';
import { DEFAULT_SOCIAL_SETTINGS, type SocialSettings } from '../social/model';

export { AUTO_DETECT_JAVA };

export const SAVED_FLASH_MS = 2_600;

// The only fields the page changes; every other field travels unchanged.
export type EditableField = 'language' | 'use_server_memory' | 'memory_mb' | 'java_path';

export const SOCIAL_SWITCHES = ['share_instance_name', 'notifications_enabled', 'chat_sounds_enabled'] as const;
export type SocialSwitch = (typeof SOCIAL_SWITCHES)[number];

export const TEXT = {
  title: 'Ajustes',
  subtitle: 'Configura el launcher y Minecraft.',
  save: 'Guardar cambios',
  saved: '¡Guardado!',
  viewLogs: 'Ver registros',
  logsOutsideShell: 'Disponible dentro de la app de escritorio.',
  logsOpened: 'Carpeta de logs abierta.',
  logsFailed: 'No se pudo abrir la carpeta de logs.',
  notConnected: 'No conectado',
  signInHint: 'Inicia sesión desde el botón de cuenta',
  connected: 'Conectado',
  noSession: 'Sin sesión',
  microsoftAccount: 'Cuenta Microsoft · Minecraft Java',
  discordAccount: 'Cuenta Discord · Minecraft Java',
  javaSearching: 'Buscando instalaciones...',
  javaNone: 'No se encontraron instalaciones locales. Se usará detección automática al iniciar.',
  javaAuto: 'Auto detectar Java',
  javaAutoHint: 'Recomendado para la mayoría de los jugadores',
  memoryNote:
    'Cobble Light y Completa necesitan al menos 5 GB asignados; con 3 GB pueden cerrarse por RAM insuficiente. RPG Light recomienda 2 - 3 GB. Deja memoria libre para el sistema.',
  memoryServerNote: 'Desmarca esta opción si quieres elegir una RAM local diferente.',
} as const;

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

// True when any field, of either object, holds a different value in the other.
export function settingsDiffer(held: LauncherSettings, working: LauncherSettings): boolean {
  const keys = new Set([...Object.keys(held), ...Object.keys(working)]);
  for (const key of keys) {
    if (!sameValue(held[key], working[key])) return true;
  }
  return false;
}

// The held social settings as the page starts from them: every switch on when none are held.
export function socialStart(held: SocialSettings | null | undefined): SocialSettings {
  return { ...DEFAULT_SOCIAL_SETTINGS, ...(held ?? {}) };
}

export function socialDiffer(held: SocialSettings | null | undefined, working: SocialSettings): boolean {
  const start = socialStart(held);
  return SOCIAL_SWITCHES.some((name) => start[name] !== working[name]);
}

// The small line under the account's name. A Discord player plays with an offline profile, so the line
// names Discord for them instead of claiming a Microsoft account.
export function accountLine(signedIn: boolean, provider: string): string {
  if (!signedIn) return TEXT.signInHint;
  return provider === 'discord' ? TEXT.discordAccount : TEXT.microsoftAccount;
}

// One entry of the `java_installations` reply.
export interface JavaInstallation {
  path: string;
  version?: string | null;
  major?: number | null;
  [field: string]: unknown;
}

// The reply as a list of usable entries (anything else reads as an empty list).
export function javaInstallations(reply: unknown): JavaInstallation[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(
    (entry): entry is JavaInstallation => Boolean(entry) && typeof entry === 'object' && typeof (entry as { path?: unknown }).path === 'string',
  );
}

// The number after "Java " on a row: the major version, else the version text.
export function javaRowVersion(installation: JavaInstallation): string {
  const { major, version } = installation;
  if (typeof major === 'number' && Number.isFinite(major) && major > 0) return String(major);
  return typeof version === 'string' ? version : '';
}
