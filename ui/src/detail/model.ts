// What the instance page shows, worked out without drawing: the flags of the launch zone, the status line
// and the play button, the memory options, dates and sizes, the built-in changelogs and the Bedrock link.
import { formatDate } from '../i18n/language';
import type { InstanceRecord } from '../library/look';
import type { InstallState } from '../play/installStates';
import { defaultLaunchMemory } from '../play/launch';
import { COBBLE_MIN_MEMORY_MB, isCobbleInstance, playTimeText } from '../storage/instances';

// ---- the launch zone ----

export interface LaunchFlags {
  busy: boolean;
  running: boolean;
  unavailable: boolean;
  blocked: boolean;
  needsMicrosoft: boolean;
  playDisabled: boolean;
  progressShown: boolean;
  error: boolean;
}

export function launchFlags(instance: InstanceRecord, state: InstallState | undefined): LaunchFlags {
  const busy = state?.status === 'checking' || state?.status === 'downloading';
  const running = instance.status === 'running';
  const unavailable = instance.status === 'locked' || instance.status === 'archived';
  const blocked = instance.can_play === false;
  const error = state?.status === 'error';
  return {
    busy,
    running,
    unavailable,
    blocked,
    needsMicrosoft: instance.access_lock_reason === 'premium_required',
    // Needing Microsoft alone leaves the button enabled: pressing it brings the play flow's refusal.
    playDisabled: busy || running || unavailable || blocked,
    // Progress belongs to work under way: a failure is shown without a percentage or a bar.
    progressShown: state !== undefined && busy,
    error,
  };
}

function blockedReason(instance: InstanceRecord): string {
  const reason = instance.play_blocked_reason;
  return typeof reason === 'string' && reason !== '' ? reason : '';
}

export function statusLine(instance: InstanceRecord, state: InstallState | undefined): string {
  const message = typeof state?.message === 'string' ? state.message : '';
  if (message !== '') return message;
  const flags = launchFlags(instance, state);
  if (flags.running) return 'Minecraft está en ejecución';
  if (flags.needsMicrosoft) return 'Inicia sesión con una cuenta de Microsoft que tenga Minecraft.';
  if (flags.blocked) return blockedReason(instance) || 'Servidor en mantenimiento programado.';
  if (flags.unavailable) return 'Esta instancia no se puede iniciar';
  return 'Lista para jugar';
}

// What the problem report carries: the core's own text of a failure when the status line shows a sentence
// made from it, else the line's message.
export function reportMessage(state: InstallState | undefined): string {
  if (typeof state?.core_message === 'string' && state.core_message !== '') return state.core_message;
  return typeof state?.message === 'string' ? state.message : '';
}

export type PlayIconKind = 'spinner' | 'lock' | 'play';

export interface PlayButtonLook {
  label: string;
  icon: PlayIconKind;
  disabled: boolean;
}

export function playButtonLook(instance: InstanceRecord, state: InstallState | undefined): PlayButtonLook {
  const flags = launchFlags(instance, state);
  let label = 'Jugar';
  if (flags.running) label = 'En ejecución';
  else if (flags.busy) label = 'Preparando';
  else if (flags.needsMicrosoft) label = 'Requiere Microsoft';
  else if (flags.blocked) label = blockedReason(instance) || 'Mantenimiento';
  else if (flags.unavailable) label = 'No disponible';
  const icon: PlayIconKind = flags.busy ? 'spinner' : flags.needsMicrosoft ? 'lock' : 'play';
  return { label, icon, disabled: flags.playDisabled };
}

// The progress as a whole percentage between 0 and 100.
export function roundedProgress(state: InstallState | undefined): number {
  const value = state?.progress;
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

// ---- the player's progress ----

export interface ProgressStory {
  // The play time line.
  playTime: string;
  // The date of the last game, "" when none is recorded (though play time is), none when never played.
  lastPlayed: string | undefined;
}

// The play time and the last game told as one story: a game started and closed within its first minute
// still counts as played.
export function progressStory(stats: { playedMs: number; lastPlayedAt?: string }): ProgressStory {
  const minutes = Number.isFinite(stats.playedMs) ? Math.floor(Math.max(0, stats.playedMs) / 60_000) : 0;
  const last = typeof stats.lastPlayedAt === 'string' && stats.lastPlayedAt !== '' ? stats.lastPlayedAt : undefined;
  if (minutes < 1 && last === undefined) return { playTime: playTimeText(0), lastPlayed: undefined };
  return { playTime: minutes < 1 ? 'Menos de 1 min' : playTimeText(stats.playedMs), lastPlayed: last ?? '' };
}

// ---- memory ----

export const MEMORY_CHOICES_MB = [2048, 3072, 4096, 5120, 6144, 8192, 10240, 12288] as const;

// The number of gigabytes in a size in MiB: whole for multiples of 1024, else with one decimal.
export function sizeNumber(memoryMb: number): string {
  const gb = memoryMb / 1024;
  return memoryMb % 1024 === 0 ? String(gb) : gb.toFixed(1);
}

export interface MemoryOption {
  // Nothing for the recommended memory, which is no choice of the player's.
  value: number | undefined;
  // The size shown, in MiB.
  sizeMb: number;
  recommended: boolean;
}

export function memoryOptions(uuid: string, edition: string, memoryMb: number | undefined): MemoryOption[] {
  const recommended = defaultLaunchMemory(uuid, edition, memoryMb);
  const floor = isCobbleInstance(uuid) ? COBBLE_MIN_MEMORY_MB : 0;
  return [
    { value: undefined, sizeMb: recommended, recommended: true },
    ...MEMORY_CHOICES_MB.filter((size) => size >= floor).map((size) => ({ value: size, sizeMb: size, recommended: false })),
  ];
}

// ---- dates ----

const DATE_OPTIONS: Intl.DateTimeFormatOptions = { day: '2-digit', month: 'short', year: 'numeric' };
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// A date as the page writes it in its language ("07 nov. 2026", "07 Nov 2026"). A bare calendar date is
// that day wherever the player is, not midnight in Greenwich (which is the day before in the Americas).
export function dateText(text: string | null | undefined, language: unknown = 'es'): string {
  if (typeof text !== 'string' || text.trim() === '') return 'recientemente';
  const trimmed = text.trim();
  const day = DATE_ONLY.exec(trimmed);
  const at = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(trimmed);
  if (Number.isNaN(at.getTime())) return 'recientemente';
  return formatDate(at, language, DATE_OPTIONS);
}

// ---- the built-in changelogs ----

export interface ChangelogEntry {
  version: string;
  fecha: string;
  dato: string;
  es: readonly string[];
}

const RELEASE = { version: 'Alfa', fecha: '2026-11-07' };

export const CHANGELOGS: Readonly<Record<string, Readonly<Record<string, ChangelogEntry>>>> = {
  'quillon-cobble': {
    full: {
      ...RELEASE,
      dato: 'Más de 200 mods sobre Fabric 1.21.1',
      es: ['Primera versión pública del pack del servidor.', 'Gimnasios, rutas de captura y tiendas de jugadores listos para la temporada.'],
    },
    light: {
      ...RELEASE,
      dato: 'Los mods imprescindibles para entrar al servidor · Light',
      es: ['Versión ligera para equipos con menos memoria.', 'Entra al mismo servidor que la versión Completa.'],
    },
  },
  'quillon-rpg': {
    full: {
      ...RELEASE,
      dato: 'Clases, mazmorras y jefes sobre Forge 1.20.1',
      es: ['Primera versión pública del pack del servidor.', 'Seis clases jugables y mazmorras con botín por grupo.'],
    },
    light: {
      ...RELEASE,
      dato: 'Sin sombras ni efectos pesados · Light',
      es: ['Versión ligera para equipos con menos memoria.', 'Mismas clases y mazmorras que la versión Completa.'],
    },
  },
  'quillon-vanilla': {
    full: {
      ...RELEASE,
      dato: 'Supervivencia clásica con mods de rendimiento',
      es: ['Primera versión pública del servidor.', 'Abierto también a jugadores de Minecraft Bedrock.'],
    },
  },
};

// The entry for the edition, else the full one, else none.
export function changelogEntry(uuid: string, edition: string): ChangelogEntry | undefined {
  const byEdition = Object.hasOwn(CHANGELOGS, uuid) ? CHANGELOGS[uuid] : undefined;
  if (!byEdition) return undefined;
  return (Object.hasOwn(byEdition, edition) ? byEdition[edition] : undefined) ?? byEdition.full;
}

// The pack the rpg server is built on.
export const RPG_CREDIT = 'Basado en el modpack Ecos de Bruma';

// ---- the Bedrock connection ----

export interface BedrockInfo {
  server_name?: string | null;
  host?: string | null;
  port?: number | null;
  protocol_uri?: string | null;
}

export interface BedrockConnection {
  serverName: string;
  host: string;
  port: number;
  protocolUri: string;
}

// The connection when the record holds a usable one: a host and a whole port above 0.
export function bedrockConnection(info: unknown): BedrockConnection | undefined {
  if (!info || typeof info !== 'object' || Array.isArray(info)) return undefined;
  const record = info as BedrockInfo;
  const host = typeof record.host === 'string' ? record.host : '';
  const port = record.port;
  if (host === '' || typeof port !== 'number' || !Number.isInteger(port) || port <= 0) return undefined;
  return {
    serverName: typeof record.server_name === 'string' ? record.server_name : '',
    host,
    port,
    protocolUri: typeof record.protocol_uri === 'string' ? record.protocol_uri : '',
  };
}

// The link that hands the server to an installed Bedrock client.
export function bedrockLink(connection: BedrockConnection): string {
  if (connection.protocolUri !== '') return connection.protocolUri;
  return `minecraft://?addExternalServer=${encodeURIComponent(connection.serverName)}|${connection.host}:${connection.port}`;
}
