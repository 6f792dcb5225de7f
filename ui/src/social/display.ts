// Pure rules behind the small social display pieces that the friends panel and the chat share: presence
// status and its texts, the avatar's fallback letter and the relative time of a request or message.
import { agoText } from '../i18n/language';
import type { SocialUser } from './model';

// A user the back-end sent without presence counts as offline.
export function presenceStatus(user: Pick<SocialUser, 'presence'>): string {
  const status = user.presence?.status;
  return typeof status === 'string' && status !== '' ? status : 'offline';
}

export function isOnline(user: Pick<SocialUser, 'presence'>): boolean {
  return presenceStatus(user) !== 'offline';
}

// The colour group of the presence dot: grey when offline, light grey when merely connected, the accent
// while playing.
export type PresenceTone = 'offline' | 'online' | 'playing';

export function presenceTone(user: Pick<SocialUser, 'presence'>): PresenceTone {
  const status = presenceStatus(user);
  if (status === 'offline') return 'offline';
  return status === 'playing' ? 'playing' : 'online';
}

export function presenceDotLabel(user: Pick<SocialUser, 'presence'>): string {
  return presenceStatus(user) === 'offline' ? 'Desconectado' : 'Conectado';
}

// The presence line as its fixed part and, while playing a named instance, that name. The two stay apart
// (joined by " · ") so that the fixed part is a text node of its own for the translator.
export function presenceParts(user: Pick<SocialUser, 'presence'>): { fixed: string; name: string | null } {
  const status = presenceStatus(user);
  if (status === 'playing') {
    const name = user.presence?.instance_name;
    return { fixed: 'Jugando', name: typeof name === 'string' && name !== '' ? name : null };
  }
  if (status === 'launcher') return { fixed: 'En el launcher', name: null };
  if (status === 'online') return { fixed: 'En línea', name: null };
  return { fixed: 'Desconectado', name: null };
}

export const PRESENCE_JOIN = ' · ';

// The first character of the name (a whole code point) in upper case.
export function avatarInitial(displayName: unknown): string {
  const first = typeof displayName === 'string' ? Array.from(displayName)[0] : undefined;
  return first === undefined ? '' : first.toLocaleUpperCase();
}


// How long ago `timestamp` was, in `language`: "ahora" under a minute (and for a time that cannot be
// read, left for the translator), then whole minutes, hours or days, rounded down.
export function relativeTime(timestamp: unknown, now: number = Date.now(), language: unknown = 'es'): string {
  const at = typeof timestamp === 'number' ? timestamp : typeof timestamp === 'string' ? Date.parse(timestamp) : Number.NaN;
  return agoText(at, now, language, 'ahora');
}
