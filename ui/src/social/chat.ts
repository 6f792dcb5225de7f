// Pure rules of the chat page: which restriction holds in a conversation and its sentence, message
// grouping, the author colour of the global chat, message times, the player's relationship with an
// author and the inbox's sub-line.
import { formatDate } from '../i18n/language';
import type { Conversation, FriendRequest, Restriction, SocialMessage, SocialUser } from './model';

export const DRAFT_LIMIT = 500;
export const GROUP_WINDOW_MS = 300_000;
export const TYPING_SPACING_MS = 2000;
export const TYPING_STOP_MS = 2500;
export const AUTHOR_COLORS = 8;

export const CHAT_TEXT = {
  directScope: 'los mensajes privados',
  allScope: 'todo el chat',
  globalScope: 'el chat global',
  cannotUse: 'No puedes usar ',
  reason: '. Motivo: ',
  until: 'Hasta ',
  permanent: 'Restricción permanente.',
  deleted: 'Mensaje eliminado',
  globalSub: 'Todos los jugadores de Quillon Launcher',
  directSub: 'Comienza una conversación',
  notReady: 'La conversación privada todavía se está preparando. Inténtalo de nuevo.',
  requestGone: 'La solicitud ya no está disponible',
  reportPrompt: 'Describe brevemente el problema (opcional):',
  reportReason: 'Contenido inapropiado',
} as const;

// A restriction counts until its expiry; one without an expiry never ends, and one whose expiry cannot be
// read counts as over.
export function restrictionActive(restriction: Restriction, now: number = Date.now()): boolean {
  const expires = restriction.expires_at;
  if (expires === undefined || expires === null || expires === '') return true;
  const at = Date.parse(String(expires));
  return Number.isFinite(at) && at > now;
}

export function restrictionApplies(restriction: Restriction, kind: string, now: number = Date.now()): boolean {
  return restrictionActive(restriction, now) && (restriction.scope === 'all' || restriction.scope === kind);
}

export function applicableRestriction(restrictions: readonly Restriction[], kind: string, now: number = Date.now()): Restriction | null {
  return restrictions.find((restriction) => restrictionApplies(restriction, kind, now)) ?? null;
}

const EXPIRY_FORMAT: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };

// The composer's sentence in pieces: the fixed wording apart from the reason and the date, so that each
// fixed piece is a text of its own for the translator.
export function restrictionPieces(restriction: Restriction, language: unknown = 'es'): string[] {
  const scope = restriction.scope === 'direct' ? CHAT_TEXT.directScope : restriction.scope === 'all' ? CHAT_TEXT.allScope : CHAT_TEXT.globalScope;
  const reason = typeof restriction.reason === 'string' ? restriction.reason : '';
  const expires = restriction.expires_at;
  const when = expires === undefined || expires === null || expires === '' ? null : new Date(String(expires));
  const until = when === null ? [CHAT_TEXT.permanent] : [CHAT_TEXT.until, Number.isNaN(when.getTime()) ? String(expires) : formatDate(when, language, EXPIRY_FORMAT), '.'];
  return [CHAT_TEXT.cannotUse, scope, CHAT_TEXT.reason, reason, '. ', ...until];
}

export function restrictionText(restriction: Restriction, language: unknown = 'es'): string {
  return restrictionPieces(restriction, language).join('');
}

function senderId(message: SocialMessage | undefined): string | null {
  const id = message?.sender?.id;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// A message that follows one from the same sender, on the same local day, at most five minutes later,
// shows no author line of its own.
export function isGroupedMessage(message: SocialMessage, previous: SocialMessage | undefined): boolean {
  const before = senderId(previous);
  if (before === null || before !== senderId(message)) return false;
  const at = new Date(message.created_at);
  const earlier = new Date(previous!.created_at);
  const gap = at.getTime() - earlier.getTime();
  return Number.isFinite(gap) && gap >= 0 && gap <= GROUP_WINDOW_MS && sameLocalDay(at, earlier);
}

// The author's shade in the global chat, "0" to "7": a 31-based hash of the id's UTF-16 code units,
// wrapped to 32 bits at every step.
export function authorColor(id: string): string {
  let hash = 0;
  for (let index = 0; index < id.length; index += 1) hash = (Math.imul(hash, 31) + id.charCodeAt(index)) >>> 0;
  return String(hash % AUTHOR_COLORS);
}

const TIME_FORMAT: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
const DAY_FORMAT: Intl.DateTimeFormatOptions = { day: '2-digit', month: 'short' };
const DAY_YEAR_FORMAT: Intl.DateTimeFormatOptions = { day: '2-digit', month: 'short', year: 'numeric' };
const FULL_FORMAT: Intl.DateTimeFormatOptions = { dateStyle: 'short', timeStyle: 'medium' };

// The time beside a message, in `language`: the hour for today, else the day and month, with the year when
// not this year. An unreadable time shows nothing.
export function messageTime(createdAt: unknown, now: number = Date.now(), language: unknown = 'es'): string {
  const at = new Date(typeof createdAt === 'string' || typeof createdAt === 'number' ? createdAt : Number.NaN);
  if (Number.isNaN(at.getTime())) return '';
  const today = new Date(now);
  if (sameLocalDay(at, today)) return formatDate(at, language, TIME_FORMAT);
  return formatDate(at, language, at.getFullYear() === today.getFullYear() ? DAY_FORMAT : DAY_YEAR_FORMAT);
}

// The time's tooltip: the full local date and time.
export function messageFullTime(createdAt: unknown, language: unknown = 'es'): string {
  const at = new Date(typeof createdAt === 'string' || typeof createdAt === 'number' ? createdAt : Number.NaN);
  return Number.isNaN(at.getTime()) ? '' : formatDate(at, language, FULL_FORMAT);
}

export function isDeletedMessage(message: SocialMessage): boolean {
  return message.deleted === true || (typeof message.deleted_at === 'string' && message.deleted_at !== '');
}

// The inbox row's line under the title.
export function conversationSubLine(conversation: Conversation): string {
  const last = conversation.last_message;
  if (last && isDeletedMessage(last)) return CHAT_TEXT.deleted;
  if (last && typeof last.body === 'string' && last.body !== '') return last.body;
  return conversation.kind === 'global' ? CHAT_TEXT.globalSub : CHAT_TEXT.directSub;
}

export function filterConversations(conversations: readonly Conversation[], filter: string): Conversation[] {
  const wanted = filter.trim().toLocaleLowerCase();
  if (wanted === '') return [...conversations];
  return conversations.filter((conversation) => String(conversation.title ?? '').toLocaleLowerCase().includes(wanted));
}

export type Relationship = 'friend' | 'request_received' | 'request_sent' | 'none';

export interface RelationshipLists {
  friends: readonly SocialUser[];
  requests: readonly FriendRequest[];
  sentRequests: readonly FriendRequest[];
}

// What the player is to `userId`: the lists first, then what an action of this page left behind.
export function relationshipWith(userId: string, lists: RelationshipLists, overrides: Readonly<Record<string, Relationship>>): Relationship {
  if (lists.friends.some((friend) => friend.id === userId)) return 'friend';
  if (lists.requests.some((request) => request.user?.id === userId)) return 'request_received';
  if (lists.sentRequests.some((request) => request.user?.id === userId)) return 'request_sent';
  return overrides[userId] ?? 'none';
}
