// The built-in guides: their record, the list for a language (a translation replaces the Spanish guide
// with the same id), the search, the server chips, the icons and the inline markup of their texts.
import { GUIDES_EN } from './guides.en';
import { GUIDES_ES } from './guides.es';
import { GUIDES_FR } from './guides.fr';

export type GuideServer = 'red' | 'cobble' | 'rpg' | 'vanilla';

export interface GuideStep {
  title: string;
  content: string;
}

export interface Guide {
  id: string;
  slug: string;
  server: GuideServer;
  server_label: string;
  category: string;
  title: string;
  description: string;
  steps: GuideStep[];
  footer?: string;
  // Carried with the record, not shown.
  badge_color?: string;
  raw_file?: string;
  sources?: string[];
}

// The server chips of the guides page, in order.
export const SERVER_CHIPS: ReadonlyArray<readonly [GuideServer, string]> = [
  ['red', 'Red QUILLON'],
  ['cobble', 'Cobble Quillon'],
  ['rpg', 'RPG Quillon'],
  ['vanilla', 'Vanilla Quillon'],
];

const TRANSLATIONS: Readonly<Record<string, readonly Guide[]>> = { en: GUIDES_EN, fr: GUIDES_FR };

// The guide list in a language: Spanish, each guide replaced by its translation where the language has one.
export function guidesFor(language: string, spanish: readonly Guide[] = GUIDES_ES): Guide[] {
  const table = Object.prototype.hasOwnProperty.call(TRANSLATIONS, language) ? TRANSLATIONS[language] : undefined;
  if (!table) return [...spanish];
  const byId = new Map(table.map((guide) => [guide.id, guide]));
  return spanish.map((guide) => byId.get(guide.id) ?? guide);
}

// The guides of a server ("todos": every server) whose title, description, slug, server label, or a step's
// title or content holds the trimmed text, compared in lower case; all of them for an empty text.
export function searchGuides(text: string, server: string, language: string, spanish: readonly Guide[] = GUIDES_ES): Guide[] {
  const ofServer = guidesFor(language, spanish).filter((guide) => server === 'todos' || guide.server === server);
  const needle = text.trim().toLowerCase();
  if (!needle) return ofServer;
  const holds = (value: string) => value.toLowerCase().includes(needle);
  return ofServer.filter(
    (guide) =>
      holds(guide.title) ||
      holds(guide.description) ||
      holds(guide.slug) ||
      holds(guide.server_label) ||
      guide.steps.some((step) => holds(step.title) || holds(step.content)),
  );
}

// The distinct categories of a list, in order of first appearance.
export function categoriesOf(guides: readonly Guide[]): string[] {
  return [...new Set(guides.map((guide) => guide.category))];
}

// Guide icons: only the server icons served with the interface.
const COBBLE_ICON = '/icons/cobble-quillon-icono-512.webp';
const RPG_ICON = '/icons/rpg-quillon-icono-512.webp';
const VANILLA_ICON = '/icons/vanilla-completa-512.webp';
export const GUIDE_ICONS: Readonly<Record<string, string>> = {
  'cobble-ram-insuficiente': COBBLE_ICON,
  'cobble-comandos': COBBLE_ICON,
  'cobble-capturar': COBBLE_ICON,
  'cobble-evoluciones': COBBLE_ICON,
  'cobble-primeros-pasos': COBBLE_ICON,
  'rpg-comandos': RPG_ICON,
  'rpg-clases': RPG_ICON,
  'rpg-primeros-pasos': RPG_ICON,
  'vanilla-bedrock': VANILLA_ICON,
  'vanilla-java': VANILLA_ICON,
  'vanilla-primeros-pasos': VANILLA_ICON,
};

// ---- inline markup ----

export type Segment = { kind: 'text' | 'code' | 'bold'; text: string };

const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*/g;
const BOLD_ONLY = /\*\*([^*]+)\*\*/g;

function segments(text: string, pattern: RegExp): Segment[] {
  const found: Segment[] = [];
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > at) found.push({ kind: 'text', text: text.slice(at, match.index) });
    if (match[1] !== undefined && pattern === INLINE) found.push({ kind: 'code', text: match[1] });
    else found.push({ kind: 'bold', text: match[pattern === INLINE ? 2 : 1] });
    at = match.index + match[0].length;
  }
  if (at < text.length) found.push({ kind: 'text', text: text.slice(at) });
  return found;
}

// A text that begins with "/" is a game command, shown whole as code; any other text is cut into inline
// code (between backquotes) and bold (between double asterisks), the marks removed.
export function parseInline(text: string): Segment[] {
  if (text.startsWith('/')) return [{ kind: 'code', text }];
  return segments(text, INLINE);
}

// Bold only (the help page's steps).
export function parseBold(text: string): Segment[] {
  return segments(text, BOLD_ONLY);
}
