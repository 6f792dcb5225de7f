// The social event stream as the page reads it: the event names it listens to, the data it accepts, and
// the notices that events raise. Everything the back-end sends stays plain text in these notices.
import { currentLanguage, formatDate } from '../i18n/language';
import { isPlainObject } from '../storage/store';
import { type Restriction, type SocialNotice, type SocialUser, TEXT } from './model';

export const SOCIAL_EVENT_NAMES = [
  'chat.message',
  'chat.message_deleted',
  'chat.history_cleared',
  'chat.typing',
  'chat.read',
  'presence.updated',
  'friends.updated',
  'friend_requests.updated',
  'moderation.updated',
] as const;

export type SocialEventName = (typeof SOCIAL_EVENT_NAMES)[number];

export interface SocialEvent {
  type: SocialEventName;
  [field: string]: unknown;
}

// An event's data: a JSON object whose `type` is one of the names above; anything else is dropped.
export function readSocialEvent(data: unknown): SocialEvent | null {
  if (typeof data !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || !(SOCIAL_EVENT_NAMES as readonly unknown[]).includes(value.type)) return null;
  return value as SocialEvent;
}

// An identifier field of an event (conversation, message): text, or a finite number read as text.
export function eventId(value: unknown): string | null {
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

function notice(tone: SocialNotice['tone'], title: string, pieces: readonly string[]): SocialNotice {
  return { tone, title, message: pieces.join(''), pieces };
}

export function newMessageNotice(sender: SocialUser | null | undefined): SocialNotice {
  const name = sender && typeof sender.display_name === 'string' && sender.display_name !== '' ? sender.display_name : null;
  return notice('info', TEXT.newMessageTitle, name === null ? [TEXT.newMessageAnonymous] : [TEXT.messageFrom, name]);
}

export const HISTORY_CLEARED_NOTICE = notice('info', TEXT.historyClearedTitle, [TEXT.historyClearedMessage]);
export const FRIEND_REQUEST_NOTICE = notice('info', TEXT.friendRequestTitle, [TEXT.friendRequestMessage]);
export const REVOKED_NOTICE = notice('success', TEXT.revokedTitle, [TEXT.revokedMessage]);
export const MODERATION_NOTICE = notice('info', TEXT.moderationTitle, [TEXT.moderationMessage]);

const EXPIRY_FORMAT: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };

// "Hasta {date}." pieces for an expiry, or the permanent sentence when there is none. An expiry that is
// not a readable date is shown as the back-end wrote it.
function untilPieces(expiresAt: unknown): string[] {
  if (expiresAt === undefined || expiresAt === null || expiresAt === '') return [TEXT.restrictedPermanent];
  const text = String(expiresAt);
  const when = new Date(text);
  // A notice is made when its event arrives: the date follows the language the page shows then.
  return [TEXT.restrictedUntil, Number.isNaN(when.getTime()) ? text : formatDate(when, currentLanguage(), EXPIRY_FORMAT), '.'];
}

export function restrictedNotice(restriction: Restriction): SocialNotice {
  const scope = restriction.scope === 'direct' ? TEXT.restrictedDirect : restriction.scope === 'all' ? TEXT.restrictedAll : TEXT.restrictedGlobal;
  const reason = typeof restriction.reason === 'string' ? restriction.reason : '';
  return notice('danger', TEXT.restrictedTitle, [scope, TEXT.restrictedReason, reason, '. ', ...untilPieces(restriction.expires_at)]);
}
