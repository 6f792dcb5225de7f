// News and server status as the interface keeps them, free of requests and drawing: the back-end origin,
// the built-in news and status, the expiry filter, the normalisation of a status reply, publishing, and how
// a status and an availability list bear on an instance.
import { type InstanceRecord, installationIdOf, serverKindOf } from '../library/look';
import { defaultBackendUrl } from '../storage/settings';
import { isPlainObject } from '../storage/store';

export interface NewsItem {
  id: string;
  title: string;
  content: string;
  category: string;
  target_scope?: string | null;
  author?: string | null;
  signature?: string | null;
  signature_valid?: boolean | null;
  published_at: string;
  pinned: boolean;
  expires_at?: string | null;
  image_url?: string;
}

export interface ServerState {
  id: string;
  name: string;
  key: string;
  state: string;
  short_notice: string;
  address: string;
  port: number;
  online: boolean;
  maintenance: boolean;
  maintenance_reason: string | null;
  maintenance_estimated_end: string | null;
  can_play: boolean;
  play_blocked_reason: string | null;
  players_online: number;
  players_max: number;
  ping_ms: number;
  motd: string;
  updated_at: string;
}

export interface InstanceAvailability {
  instance_uuid: string;
  closed: boolean;
  reason?: string;
  [extra: string]: unknown;
}

export interface ModpackVersionInfo {
  uuid: string;
  name: string;
  version: string;
  minecraft_version: string;
  loader: string;
  loader_version: string;
  updated_at: string;
}

export interface ServerStatus {
  updated_at: string;
  maintenance: { global: boolean; reason: string | null; estimated_end: string | null };
  instance_availability?: InstanceAvailability[];
  servers: ServerState[];
  modpacks?: ModpackVersionInfo[];
  is_fallback?: true;
}

export const DEFAULT_AUTHOR = 'Equipo QUILLON';
export const DEFAULT_PORT = 25565;

// ---- B: the back-end origin ----

export function normalizeBackendBase(setting: string | null | undefined): string {
  const fallback = defaultBackendUrl();
  const given = setting === undefined || setting === null || setting === '' || setting === 'undefined' ? fallback : setting;
  let url: URL;
  try {
    url = new URL(given.trim());
  } catch {
    return new URL(fallback).origin;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return new URL(fallback).origin;
  return url.origin;
}

// ---- news ----

export const BUILT_IN_NEWS: readonly NewsItem[] = Object.freeze([
  {
    id: 'quillon-bienvenida',
    title: 'Bienvenido a la Red QUILLON',
    content: 'Elige un servidor en la Biblioteca, descárgalo una vez y entra con un clic.\nSi algo falla, escríbenos desde Ayuda.',
    category: 'announcement',
    target_scope: 'all',
    author: DEFAULT_AUTHOR,
    published_at: '2026-10-14T00:00:00.000Z',
    pinned: true,
    image_url: '',
  },
  {
    id: 'quillon-cobble-temporada',
    title: 'Cobble Quillon: nueva temporada',
    content: 'Gimnasios renovados y capturas de temporada.\nLa versión Light entra al mismo servidor con menos memoria.',
    category: 'update',
    target_scope: 'cobble',
    author: DEFAULT_AUTHOR,
    published_at: '2026-10-13T00:00:00.000Z',
    pinned: true,
    image_url: '',
  },
  {
    id: 'quillon-rpg-mazmorras',
    title: 'RPG Quillon: semana de mazmorras',
    content: 'Botín doble en las mazmorras durante toda la semana.\nReúne a tu grupo antes de entrar.',
    category: 'event',
    target_scope: 'rpg',
    author: DEFAULT_AUTHOR,
    published_at: '2026-10-12T00:00:00.000Z',
    pinned: false,
    image_url: '',
  },
  {
    id: 'quillon-vanilla-bedrock',
    title: 'Vanilla Quillon abre a Bedrock',
    content: 'Juega desde Java o desde Bedrock en el mismo mundo.\nLa dirección para Bedrock está en la página de la instancia.',
    category: 'announcement',
    target_scope: 'vanilla',
    author: DEFAULT_AUTHOR,
    published_at: '2026-10-11T00:00:00.000Z',
    pinned: false,
    image_url: '',
  },
]);

// An item is gone once its `expires_at` is not later than now; a date that does not parse counts as gone.
export function isExpired(item: Pick<NewsItem, 'expires_at'>, now: number): boolean {
  const expires = item.expires_at;
  if (expires === undefined || expires === null || expires === '') return false;
  const at = Date.parse(String(expires));
  return !Number.isFinite(at) || at <= now;
}

export function liveNews(items: readonly NewsItem[], now: number): NewsItem[] {
  return items.filter((item) => !isExpired(item, now));
}

export const CATEGORY_LABELS: Record<string, string> = {
  announcement: 'Anuncio',
  update: 'Actualización',
  maintenance: 'Mantenimiento',
  event: 'Evento',
};

export const SCOPE_LABELS: Record<string, string> = {
  all: 'Toda la red',
  cobble: 'Cobble Quillon',
  rpg: 'RPG Quillon',
  vanilla: 'Vanilla Quillon',
};

export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category] ?? category;
}

export function scopeLabel(scope: string): string {
  return SCOPE_LABELS[scope] ?? scope;
}

export type MarkupSegment = { kind: 'text' | 'bold' | 'code'; text: string };

// One line of news content cut into plain text, **bold** and `code`; a mark without its partner stays text.
export function parseMarkup(line: string): MarkupSegment[] {
  const segments: MarkupSegment[] = [];
  const pattern = /\*\*([^*]+)\*\*|`([^`]+)`/g;
  let last = 0;
  for (let match = pattern.exec(line); match; match = pattern.exec(line)) {
    if (match.index > last) segments.push({ kind: 'text', text: line.slice(last, match.index) });
    segments.push(match[1] !== undefined ? { kind: 'bold', text: match[1] } : { kind: 'code', text: match[2] });
    last = match.index + match[0].length;
  }
  if (last < line.length) segments.push({ kind: 'text', text: line.slice(last) });
  return segments;
}

export type SignatureLine =
  | { kind: 'verified'; signer: string; tooltip: string }
  | { kind: 'unverified'; text: string; tooltip: string }
  | { kind: 'author'; text: string };

// The footer's left part. A signature counts as verified only when the back-end says it checked it.
export function signatureLine(item: Pick<NewsItem, 'signature' | 'signature_valid' | 'author'>): SignatureLine {
  const signature = typeof item.signature === 'string' ? item.signature : '';
  if (signature !== '' && item.signature_valid === true) {
    return { kind: 'verified', signer: DEFAULT_AUTHOR, tooltip: `Firma criptográfica verificada por ${DEFAULT_AUTHOR}: ${signature.slice(0, 12)}...` };
  }
  if (signature !== '' && item.signature_valid === false) {
    return { kind: 'unverified', text: '⚠️ Firma no verificada', tooltip: 'Firma criptográfica no válida o alterada' };
  }
  const author = typeof item.author === 'string' && item.author !== '' ? item.author : DEFAULT_AUTHOR;
  return { kind: 'author', text: author };
}

// ---- S: server status ----

function builtInServer(id: string, key: string, name: string, address: string, playersMax: number, notice: string): ServerState {
  return {
    id,
    name,
    key,
    state: 'Abre pronto',
    short_notice: notice,
    address,
    port: DEFAULT_PORT,
    online: false,
    maintenance: false,
    maintenance_reason: null,
    maintenance_estimated_end: null,
    can_play: false,
    play_blocked_reason: notice,
    players_online: 0,
    players_max: playersMax,
    ping_ms: 0,
    motd: name,
    updated_at: '2026-10-14T00:00:00.000Z',
  };
}

export function builtInStatus(): ServerStatus {
  return {
    is_fallback: true,
    updated_at: '2026-10-14T00:00:00.000Z',
    maintenance: { global: false, reason: null, estimated_end: null },
    servers: [
      builtInServer('quillon-cobble', 'cobble', 'Cobble Quillon', 'cobble.ferncastwood.com', 100, 'Estado no disponible por ahora.'),
      builtInServer('quillon-rpg', 'rpg', 'RPG Quillon', 'rpg.ferncastwood.com', 150, 'Estado no disponible por ahora.'),
      builtInServer('quillon-vanilla', 'vanilla', 'Vanilla Quillon', 'vanilla.ferncastwood.com', 50, 'Estado no disponible por ahora.'),
    ],
  };
}

const text = (value: unknown): string => (value === undefined || value === null ? '' : String(value));
const nonEmpty = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
function numberOr(value: unknown, fallback: number): number {
  const n = Number(value);
  return value === undefined || value === null || value === '' || !Number.isFinite(n) ? fallback : n;
}

function normaliseServer(raw: Record<string, unknown>, globalMaintenance: boolean, replyUpdatedAt: string): ServerState {
  const name = text(raw.name);
  const notice = text(raw.short_notice);
  const state = nonEmpty(raw.state) ?? (raw.maintenance ? 'Mantenimiento' : raw.online ? 'Abierto' : 'Abre pronto');
  const online = Boolean(raw.online);
  const maintenance = state === 'Mantenimiento' || Boolean(raw.maintenance);
  const canPlay = 'can_play' in raw ? Boolean(raw.can_play) : state === 'Abierto' && online && !globalMaintenance;
  let blocked: string | null;
  if (globalMaintenance) blocked = 'Mantenimiento global';
  else if ('play_blocked_reason' in raw) blocked = raw.play_blocked_reason === null || raw.play_blocked_reason === undefined ? null : String(raw.play_blocked_reason);
  else if (state !== 'Abierto') blocked = notice !== '' ? notice : state === 'Abre pronto' ? 'Abre pronto' : 'Servidor en mantenimiento';
  else blocked = null;
  const port = numberOr(raw.port, DEFAULT_PORT);
  const playersMax = numberOr(raw.players_max, 100);
  return {
    id: text(raw.id),
    name,
    key: text(raw.key),
    state,
    short_notice: notice,
    address: text(raw.address),
    port: port === 0 ? DEFAULT_PORT : port,
    online,
    maintenance,
    maintenance_reason: nonEmpty(raw.maintenance_reason) ?? (maintenance && notice !== '' ? notice : null),
    maintenance_estimated_end: nonEmpty(raw.maintenance_estimated_end),
    can_play: canPlay,
    play_blocked_reason: blocked,
    players_online: numberOr(raw.players_online, 0),
    players_max: playersMax === 0 ? 100 : playersMax,
    ping_ms: numberOr(raw.ping_ms, 0),
    motd: raw.motd === undefined || raw.motd === null ? name : text(raw.motd),
    updated_at: nonEmpty(raw.updated_at) ?? replyUpdatedAt,
  };
}

// A status reply as the interface keeps it; nothing when the reply is not of the expected form.
export function normaliseStatus(reply: unknown, now: number): ServerStatus | undefined {
  if (!isPlainObject(reply) || !Array.isArray(reply.servers)) return undefined;
  const maintenance = isPlainObject(reply.maintenance) ? reply.maintenance : {};
  const globalMaintenance = Boolean(reply.global_maintenance) || Boolean(maintenance.global);
  const updatedAt = nonEmpty(reply.updated_at) ?? new Date(now).toISOString();
  const record: ServerStatus = {
    updated_at: updatedAt,
    maintenance: {
      global: globalMaintenance,
      reason: nonEmpty(maintenance.reason) ?? (globalMaintenance ? 'Mantenimiento general de la red' : null),
      estimated_end: nonEmpty(maintenance.estimated_end),
    },
    servers: reply.servers.filter(isPlainObject).map((server) => normaliseServer(server, globalMaintenance, updatedAt)),
  };
  if (Array.isArray(reply.instance_availability)) record.instance_availability = reply.instance_availability as InstanceAvailability[];
  if (Array.isArray(reply.instances)) {
    record.modpacks = reply.instances.map((entry) => {
      const item = isPlainObject(entry) ? entry : {};
      return {
        uuid: text(item.uuid),
        name: text(item.name),
        version: text(item.version),
        minecraft_version: text(item.minecraft_version),
        loader: text(item.loader),
        loader_version: text(item.loader_version),
        updated_at: text(item.updated_at),
      };
    });
  }
  return record;
}

export interface Published {
  // The last published record, null before the first.
  status: ServerStatus | null;
  // The last availability list received.
  availability: InstanceAvailability[] | undefined;
}

// S5: a built-in record never replaces a published one; an availability list survives replies without one.
export function publishServerStatus(previous: Published, next: ServerStatus): Published {
  if (next.is_fallback && previous.status) return previous;
  const availability = next.instance_availability ?? previous.availability;
  const status: ServerStatus = { ...next };
  if (availability) status.instance_availability = availability;
  else delete status.instance_availability;
  return { status, availability };
}

// ---- A, V, K: what a status says about an instance ----

function matchingServer(instance: InstanceRecord, status: ServerStatus): ServerState | undefined {
  const uuid = instance.uuid.toLowerCase().replace(/-light$/, '');
  const name = String(instance.display_name ?? '').toLowerCase();
  return status.servers.find((server) => {
    const id = server.id.toLowerCase();
    return id === uuid || server.name.toLowerCase() === name || id.includes(name) || name.includes(id);
  });
}

export function applyServerStatus(instance: InstanceRecord, status: ServerStatus | null | undefined): InstanceRecord {
  if (!status) return instance;
  if (status.maintenance.global) {
    return { ...instance, can_play: false, play_blocked_reason: status.maintenance.reason || 'Mantenimiento global de la red', maintenance: true };
  }
  const server = matchingServer(instance, status);
  if (!server) return instance;
  const open = server.state !== '' ? server.state === 'Abierto' : server.online && !server.maintenance;
  const blocked =
    server.play_blocked_reason ||
    server.short_notice ||
    (server.state === 'Abre pronto' ? 'Abre pronto' : server.maintenance ? 'Servidor en mantenimiento' : null);
  return {
    ...instance,
    can_play: open && server.can_play !== false,
    play_blocked_reason: blocked,
    maintenance: server.maintenance || server.state === 'Mantenimiento',
    online_players: server.players_online,
  };
}

export function applyInstanceAvailability(instance: InstanceRecord, availability: readonly InstanceAvailability[] | null | undefined, edition: string): InstanceRecord {
  const id = installationIdOf(instance.uuid, edition);
  const entry = (availability ?? []).find((candidate) => isPlainObject(candidate) && candidate.instance_uuid === id);
  if (!entry || entry.closed !== true) return instance;
  const reason = typeof entry.reason === 'string' && entry.reason !== '' ? `: ${entry.reason}` : '';
  return { ...instance, can_play: false, play_blocked_reason: `Instancia cerrada temporalmente${reason}` };
}

export interface ServerStateView {
  // "unknown": the status could not be read (the built-in record stands in), so nothing is claimed.
  kind: 'maintenance' | 'online' | 'closed' | 'unknown';
  label: string;
  detail: string;
}

export function serverStateOf(instance: InstanceRecord, status: ServerStatus | null | undefined): ServerStateView | undefined {
  if (!status) return undefined;
  const kind = serverKindOf(instance);
  const server = status.servers.find((candidate) => candidate.key === kind || candidate.id === `quillon-${kind}` || candidate.id === instance.uuid);
  if (!server) return undefined;
  if (status.is_fallback) return { kind: 'unknown', label: 'Estado desconocido', detail: server.short_notice || '' };
  if (server.maintenance || status.maintenance.global || server.state === 'Mantenimiento') {
    return { kind: 'maintenance', label: 'Mantenimiento', detail: server.maintenance_reason || server.short_notice || '' };
  }
  if (server.online) return { kind: 'online', label: 'En línea', detail: `${server.players_online}/${server.players_max} jugadores` };
  return { kind: 'closed', label: 'Cerrado', detail: server.short_notice || '' };
}

// ---- M: the modpack-update marker's input ----

export interface ModpackUpdate {
  installationId: string;
  version: string;
}

// The installations whose published modpack version differs from the instance's release.
export function modpackUpdates(modpacks: readonly ModpackVersionInfo[] | undefined, instances: readonly InstanceRecord[], editionOf: (instance: InstanceRecord) => string): ModpackUpdate[] {
  const updates: ModpackUpdate[] = [];
  for (const entry of modpacks ?? []) {
    const wanted = entry.uuid.toLowerCase();
    const instance = instances.find((candidate) => installationIdOf(candidate.uuid, editionOf(candidate)).toLowerCase() === wanted);
    if (!instance) continue;
    const version = entry.version.trim();
    const release = text(instance.release_version).trim();
    if (version !== '' && release !== '' && version !== release) updates.push({ installationId: installationIdOf(instance.uuid, editionOf(instance)), version });
  }
  return updates;
}
