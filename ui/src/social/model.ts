// The social service's records as the interface reads them, the capabilities cache, and the only place
// where social request paths are put together: fixed templates with checked identifiers.
import { type KeyValueStore, SOCIAL_CAPABILITIES_LAST_KEY, isPlainObject, parseJson, readText, socialCapabilitiesKey } from '../storage/store';

export interface SocialCapabilities {
  enabled: boolean;
  configured: boolean;
  https_ready: boolean;
  features: unknown[];
  unavailable_reason: string | null;
}

export const DEFAULT_CAPABILITIES: SocialCapabilities = Object.freeze({
  enabled: false,
  configured: false,
  https_ready: false,
  features: [],
  unavailable_reason: 'unavailable',
}) as SocialCapabilities;

// What the client holds once the core has refused to send the player's credentials to this back-end: the
// service is unavailable here, whatever the back-end's own capabilities say. Never cached.
export const CREDENTIAL_HOST_CAPABILITIES: SocialCapabilities = Object.freeze({
  enabled: false,
  configured: true,
  https_ready: false,
  features: [],
  unavailable_reason: 'credential_host',
}) as SocialCapabilities;

export type Presence = { status: 'online' | 'launcher' | 'playing' | 'offline' | string; instance_name: string | null; updated_at?: string };

export interface SocialUser {
  id: string;
  display_name: string;
  avatar_url?: string;
  provider?: string;
  presence?: Presence;
  relationship?: 'none' | 'request_sent' | 'request_received' | 'friend' | string;
  [field: string]: unknown;
}

export interface FriendRequest {
  id: string;
  user: SocialUser;
  created_at: string;
  [field: string]: unknown;
}

export interface SocialMessage {
  id: string;
  sender: SocialUser | null;
  body: string | null;
  created_at: string;
  deleted?: boolean;
  deleted_at?: string | null;
  [field: string]: unknown;
}

export interface Conversation {
  id: string;
  kind: 'global' | 'direct' | string;
  title: string;
  peer?: SocialUser;
  last_message: SocialMessage | null;
  unread_count: number;
  muted: boolean;
  can_send: boolean;
  [field: string]: unknown;
}

export interface Restriction {
  id: string;
  scope: 'direct' | 'global' | 'all' | string;
  reason: string;
  expires_at?: string | null;
  [field: string]: unknown;
}

export interface SocialSettings {
  share_instance_name: boolean;
  notifications_enabled: boolean;
  chat_sounds_enabled: boolean;
  [field: string]: unknown;
}

export const DEFAULT_SOCIAL_SETTINGS: SocialSettings = Object.freeze({
  share_instance_name: true,
  notifications_enabled: true,
  chat_sounds_enabled: true,
}) as SocialSettings;

export type NoticeTone = 'info' | 'success' | 'danger';

export interface SocialNotice {
  tone: NoticeTone;
  title: string;
  message: string;
  // The message cut where fixed wording meets text from the back-end (names, reasons, dates), so that
  // each fixed piece is drawn, and translated, as a text of its own; joined they give `message`.
  pieces?: readonly string[];
}

export const TEXT = {
  desktopOnly: 'Las funciones sociales requieren la aplicación de escritorio',
  // The same refusal the core gives for a path it will not forward.
  badPath: 'ruta social invalida',
  reportSentTitle: 'Reporte enviado',
  reportSentMessage: 'Moderación revisará el mensaje reportado.',
  newMessageTitle: 'Nuevo mensaje',
  messageFrom: 'Mensaje de ',
  newMessageAnonymous: 'Recibiste un mensaje nuevo',
  historyClearedTitle: 'Chat global actualizado',
  historyClearedMessage: 'Moderación borró el historial del chat global.',
  friendRequestTitle: 'Solicitud de amistad',
  friendRequestMessage: 'Tienes una nueva solicitud de amistad.',
  restrictedTitle: 'Acceso al chat restringido',
  restrictedDirect: 'Fuiste restringido de los mensajes privados',
  restrictedAll: 'Fuiste restringido de todo el chat',
  restrictedGlobal: 'Fuiste restringido del chat global',
  restrictedReason: '. Motivo: ',
  restrictedUntil: 'Hasta ',
  restrictedPermanent: 'La restricción es permanente.',
  revokedTitle: 'Restricción retirada',
  revokedMessage: 'Moderación restauró tu acceso al chat.',
  moderationTitle: 'Moderación',
  moderationMessage: 'Tu acceso al chat fue actualizado por moderación.',
} as const;

export const SESSION_LOG_PREFIX = '[Quillon Launcher] social_session:';
export const SESSION_RETRY_MS = 300_000;
export const NOTICE_MS = { danger: 8000, other: 4000 } as const;
export const PAGE_SIZE = 50;
// The live parts: the event stream's waits, the peer's typing mark, the page's presence heartbeat.
export const TICKET_RETRY_MS = 5000;
export const STREAM_RETRY_MS = 3000;
export const TYPING_MS = 6000;
export const HEARTBEAT_MS = 60_000;

const TRANSIENT = ['429', 'too many requests', 'limito temporalmente', '503', 'service unavailable'];

// A session failure that is worth trying again on its own (rate limits, a service briefly down).
export function isTransientFailure(text: string): boolean {
  const lower = text.toLowerCase();
  return TRANSIENT.some((part) => lower.includes(part));
}

export function isRestrictionFailure(text: string): boolean {
  return text.toLowerCase().includes('fuiste restringido');
}

// The back-end address for the page's own requests: trimmed, one trailing "/" removed.
export function backendBase(backendUrl: string): string {
  const trimmed = backendUrl.trim();
  return trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed;
}

// A stored or received capabilities record, when it reads as one: `enabled` a boolean, `features` a list.
export function readCapabilities(value: unknown): SocialCapabilities | null {
  if (!isPlainObject(value) || typeof value.enabled !== 'boolean' || !Array.isArray(value.features)) return null;
  return {
    enabled: value.enabled,
    configured: value.configured === true,
    https_ready: value.https_ready === true,
    features: value.features,
    unavailable_reason: typeof value.unavailable_reason === 'string' ? value.unavailable_reason : null,
  };
}

export function cachedCapabilities(store: KeyValueStore, key: string): SocialCapabilities | null {
  return readCapabilities(parseJson(readText(store, key)));
}

// Where the capabilities start before any reply: this address's cache, else the last one seen, else none.
export function startingCapabilities(store: KeyValueStore, backendUrl: string): SocialCapabilities {
  return cachedCapabilities(store, socialCapabilitiesKey(backendUrl)) ?? cachedCapabilities(store, SOCIAL_CAPABILITIES_LAST_KEY) ?? DEFAULT_CAPABILITIES;
}

// An identifier placed inside a request path. Identifiers come from the back-end's own replies; one that
// could leave its path segment (separators, query or fragment marks, dot segments, escapes, blanks or
// control characters) is refused before anything is sent.
export function pathId(id: unknown): string {
  const text = typeof id === 'number' && Number.isFinite(id) ? String(id) : id;
  if (typeof text !== 'string' || text === '' || text.includes('..') || /[/?#%\\\s\p{Cc}]/u.test(text)) {
    throw new Error(TEXT.badPath);
  }
  return text;
}

const ROOT = '/v1/social';

// Every path the client sends, built from fixed templates.
export const PATHS = {
  me: () => `${ROOT}/me`,
  settings: () => `${ROOT}/me/settings`,
  friends: () => `${ROOT}/friends`,
  friend: (userId: unknown) => `${ROOT}/friends/${pathId(userId)}`,
  requests: () => `${ROOT}/friend-requests`,
  request: (requestId: unknown) => `${ROOT}/friend-requests/${pathId(requestId)}`,
  answer: (requestId: unknown, accept: boolean) => `${ROOT}/friend-requests/${pathId(requestId)}/${accept ? 'accept' : 'reject'}`,
  conversations: () => `${ROOT}/conversations`,
  conversation: (conversationId: unknown) => `${ROOT}/conversations/${pathId(conversationId)}`,
  messages: (conversationId: unknown, before?: string) =>
    `${ROOT}/conversations/${pathId(conversationId)}/messages?${before === undefined ? '' : `before=${encodeURIComponent(before)}&`}limit=${PAGE_SIZE}`,
  send: (conversationId: unknown) => `${ROOT}/conversations/${pathId(conversationId)}/messages`,
  read: (conversationId: unknown) => `${ROOT}/conversations/${pathId(conversationId)}/read`,
  typing: (conversationId: unknown) => `${ROOT}/conversations/${pathId(conversationId)}/typing`,
  message: (messageId: unknown) => `${ROOT}/messages/${pathId(messageId)}`,
  search: (query: string) => `${ROOT}/users/search?q=${encodeURIComponent(query)}`,
  block: (userId: unknown) => `${ROOT}/blocks/${pathId(userId)}`,
  reports: () => `${ROOT}/reports`,
  heartbeat: () => `${ROOT}/presence/heartbeat`,
  eventsTicket: () => `${ROOT}/events-ticket`,
  // Direct (not through the core): the event stream opened with a ticket.
  events: (backendUrl: string, ticket: string) => `${backendBase(backendUrl)}/v1/events?ticket=${encodeURIComponent(ticket)}`,
  capabilities: (backendUrl: string) => `${backendBase(backendUrl)}${ROOT}/capabilities`,
} as const;

export function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export function field(reply: unknown, name: string): unknown {
  return isPlainObject(reply) ? reply[name] : undefined;
}

// The message list with `message` in place of any one of the same id, at the end.
export function withMessage(list: readonly SocialMessage[], message: SocialMessage): SocialMessage[] {
  return [...list.filter((entry) => entry.id !== message.id), message];
}
