// What the translator cannot do by itself: dates, times and "how long ago" written in the page's language,
// attributes that carry a name inside a sentence ("Mensaje para Arboleda"), whose whole text no table can
// hold, and the quotes a sentence draws around a name. Views read the language from `LanguageContext`; code
// that runs outside a view (notices made when an event arrives) reads the language last applied to the page.
import { createContext, useContext } from 'react';
import { tableFor } from './translator';

export type PageLanguage = 'es' | 'en' | 'fr';

export function pageLanguage(value: unknown): PageLanguage {
  return value === 'en' || value === 'fr' ? value : 'es';
}

// The conventions each language writes dates in. Spanish keeps the launcher's Peruvian Spanish.
const LOCALES: Record<PageLanguage, string> = { es: 'es-PE', en: 'en-GB', fr: 'fr-FR' };

export function localeOf(language: unknown): string {
  return LOCALES[pageLanguage(language)];
}

let applied: PageLanguage = 'es';

// Called whenever the page's language is applied.
export function rememberLanguage(language: unknown): void {
  applied = pageLanguage(language);
}

export function currentLanguage(): PageLanguage {
  return applied;
}

export const LanguageContext = createContext<PageLanguage>('es');

export function useLanguage(): PageLanguage {
  return useContext(LanguageContext);
}

// The fixed Spanish piece of a sentence in `language`, from the same tables the translator uses.
export function say(language: unknown, spanish: string): string {
  const table = tableFor(pageLanguage(language));
  return table && Object.prototype.hasOwnProperty.call(table, spanish) ? table[spanish] : spanish;
}

// A piece, then the value: "Mensaje para " + name, each piece translated on its own.
export function sentence(language: unknown, ...pieces: ReadonlyArray<string | { value: string }>): string {
  return pieces.map((piece) => (typeof piece === 'string' ? say(language, piece) : piece.value)).join('');
}

// The quotes each language draws around a name from outside that a sentence names (a folder of the player's):
// Spanish «…» as the interface writes them, English “…”, French « … » with no-break spaces inside.
const QUOTES: Record<PageLanguage, readonly [string, string]> = {
  es: ['«', '»'],
  en: ['“', '”'],
  fr: ['«\u00a0', '\u00a0»'],
};

export function quoted(language: unknown, name: string): string {
  const [open, close] = QUOTES[pageLanguage(language)];
  return `${open}${name}${close}`;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// How long ago `at` was, in whole minutes, hours or days (rounded down), as the language says it
// ("hace 2 min", "2 min ago", "il y a 2 min"); `nowText` (already in the language) under a minute.
export function agoText(at: number, now: number, language: unknown, nowText: string): string {
  const age = now - at;
  if (!Number.isFinite(age) || age < MINUTE) return nowText;
  const format = new Intl.RelativeTimeFormat(localeOf(language), { numeric: 'always', style: 'short' });
  if (age < HOUR) return format.format(-Math.floor(age / MINUTE), 'minute');
  if (age < DAY) return format.format(-Math.floor(age / HOUR), 'hour');
  return format.format(-Math.floor(age / DAY), 'day');
}

// `at` written with `options` in the language's conventions.
export function formatDate(at: Date, language: unknown, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(localeOf(language), options).format(at);
}
