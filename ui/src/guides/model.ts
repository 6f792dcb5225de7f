// Rules over the built-in guides (their record is in types.ts): the list for a language (a translation
// replaces the Spanish guide with the same id), the search, the server chips, the icons and the inline
// markup of their texts.
import { GUIDES_EN } from './guides.en';
import { GUIDES_ES } from './guides.es';
import { GUIDES_FR } from './guides.fr';
import type { Guide, GuideServer } from './types';

export type { Guide, GuideServer, GuideStep } from './types';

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

// Guide icons: the server icons served with the interface, for the guides about playing on a server. The
// network's guides and those that walk through the launcher's own tools (manual downloads, pack updates,
// first install, the store page, Java) carry none.
const COBBLE_ICON = '/icons/cobble-quillon-icono-512.webp';
const RPG_ICON = '/icons/rpg-quillon-icono-512.webp';
const VANILLA_ICON = '/icons/vanilla-completa-512.webp';
const iconFor = (icon: string, ids: readonly string[]) => ids.map((id) => [id, icon] as const);
export const GUIDE_ICONS: Readonly<Record<string, string>> = Object.fromEntries([
  ...iconFor(COBBLE_ICON, [
    'cobble-ram-insuficiente',
    'cobble-texturas',
    'cobble-comandos',
    'cobble-chat',
    'cobble-capturar',
    'cobble-evoluciones',
    'cobble-equipo',
    'cobble-curar',
    'cobble-buscar',
    'cobble-combates',
    'cobble-gimnasios',
    'cobble-mochilas',
    'cobble-cultivos',
    'cobble-pack',
    'cobble-monedas',
    'cobble-comerciar',
    'cobble-primeros-pasos',
    'cobble-edicion',
  ]),
  ...iconFor(RPG_ICON, [
    'rpg-lento',
    'rpg-comandos',
    'rpg-clases',
    'rpg-mazmorras',
    'rpg-jefes',
    'rpg-supervivencia',
    'rpg-pack',
    'rpg-primeros-pasos',
    'rpg-edicion',
  ]),
  ...iconFor(VANILLA_ICON, [
    'vanilla-tiendas',
    'vanilla-aldeanos',
    'vanilla-bedrock',
    'vanilla-java',
    'vanilla-bedrock-conectar',
    'vanilla-mods',
    'vanilla-pvp',
    'vanilla-primeros-pasos',
    'vanilla-primera-noche',
  ]),
]);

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
