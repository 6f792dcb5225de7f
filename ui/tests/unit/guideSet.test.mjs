// The built-in guide set: the shape of every guide, translations that replace real guides, and icons that
// are files the interface build serves.
import { describe, expect, it } from 'vitest';
import { artCatalogue } from '../../scripts/art.mjs';
import { GUIDES_EN } from '../../src/guides/guides.en';
import { GUIDES_ES } from '../../src/guides/guides.es';
import { GUIDES_FR } from '../../src/guides/guides.fr';
import { GUIDE_ICONS, categoriesOf, parseInline } from '../../src/guides/model';

const SERVERS = [
  ['cobble', 'Cobble Quillon', 22, ['Problemas comunes', 'Comandos', 'Pokémon y Cobblemon', 'Mods y supervivencia', 'Economía y tienda', 'Primeros pasos']],
  ['rpg', 'RPG Quillon', 10, ['Problemas comunes', 'Comandos', 'Combate y habilidades', 'Mods y supervivencia', 'Primeros pasos']],
  ['vanilla', 'Vanilla Quillon', 9, ['Economía y tienda', 'Cómo entrar', 'Mods y supervivencia', 'Combate y habilidades', 'Primeros pasos']],
  ['red', 'Red QUILLON', 4, ['Problemas comunes', 'Primeros pasos']],
];

const spanishById = new Map(GUIDES_ES.map((guide) => [guide.id, guide]));

// Marks left in a text after its markup is read: an unclosed backquote or pair of asterisks shows as is.
const strayMarks = (text) =>
  parseInline(text)
    .filter((segment) => segment.kind === 'text')
    .some((segment) => segment.text.includes('`') || segment.text.includes('**'));

// Texts of a guide that are not allowed markup, and those that may carry it.
const plainTexts = (guide) => [guide.id, guide.slug, guide.server_label, guide.category, guide.title, guide.footer ?? ''];
const markedTexts = (guide) => [guide.description, ...guide.steps.flatMap((step) => [step.title, step.content])];

function shapeProblems(guide) {
  const problems = [];
  if (guide.steps.length < 3 || guide.steps.length > 8) problems.push(`${guide.steps.length} steps`);
  if ([...plainTexts(guide).slice(0, 5), ...markedTexts(guide)].some((text) => text.trim() === '' || text !== text.trim())) problems.push('an empty or padded text');
  if (plainTexts(guide).some((text) => text.includes('`') || text.includes('*'))) problems.push('markup in a plain text');
  if (markedTexts(guide).some(strayMarks)) problems.push('an unclosed mark');
  return problems.map((problem) => `${guide.id}: ${problem}`);
}

describe('the Spanish guides', () => {
  it('come server by server in the fixed order, each id once', () => {
    const runs = GUIDES_ES.map((guide) => guide.server).filter((server, index, all) => server !== all[index - 1]);
    expect(runs).toEqual(SERVERS.map(([server]) => server));
    expect(spanishById.size).toBe(GUIDES_ES.length);
  });

  it.each(SERVERS)('%s: its label, its number of guides and its topics in order of first appearance', (server, label, count, topics) => {
    const ofServer = GUIDES_ES.filter((guide) => guide.server === server);
    expect(ofServer.length).toBe(count);
    expect(new Set(ofServer.map((guide) => guide.server_label))).toEqual(new Set([label]));
    expect(categoriesOf(ofServer)).toEqual(topics);
  });

  it('each has 3 to 8 steps, no empty text, plain titles, topics and footers, and closed marks elsewhere', () => {
    expect(GUIDES_ES.flatMap(shapeProblems)).toEqual([]);
  });
});

describe.each([
  ['en', GUIDES_EN, 41],
  ['fr', GUIDES_FR, 39],
])('the %s records', (_language, table, count) => {
  it('replace that many Spanish guides, each once, in the Spanish order', () => {
    expect(table.length).toBe(count);
    expect(table.map((record) => record.id).filter((id) => !spanishById.has(id))).toEqual([]);
    const order = GUIDES_ES.map((guide) => guide.id).filter((id) => table.some((record) => record.id === id));
    expect(table.map((record) => record.id)).toEqual(order);
  });

  it('keep the shape of the guide they replace: server, steps, footer', () => {
    const differences = table.flatMap((record) => {
      const spanish = spanishById.get(record.id);
      if (!spanish) return [];
      const shape = (guide) => [guide.server, guide.steps.length, guide.footer === undefined];
      return JSON.stringify(shape(record)) === JSON.stringify(shape(spanish)) ? [] : [record.id];
    });
    expect(differences).toEqual([]);
    expect(table.flatMap(shapeProblems)).toEqual([]);
  });

  it('name each Spanish topic and each server one way only', () => {
    const names = new Map();
    for (const record of table) {
      const spanish = spanishById.get(record.id);
      for (const [key, value] of [[`topic ${spanish?.category}`, record.category], [`server ${record.server}`, record.server_label]]) {
        names.set(key, new Set([...(names.get(key) ?? []), value]));
      }
    }
    expect([...names].filter(([, values]) => values.size > 1).map(([key, values]) => [key, [...values]])).toEqual([]);
  });
});

describe('guide icons', () => {
  it('36 guides have one, each a Spanish guide, each a picture the interface build serves', () => {
    const served = new Set(artCatalogue().map((entry) => entry.path).filter((path) => path.startsWith('public/')).map((path) => path.slice('public'.length)));
    const entries = Object.entries(GUIDE_ICONS);
    expect(entries.length).toBe(36);
    expect(entries.filter(([id, path]) => !spanishById.has(id) || !served.has(path))).toEqual([]);
  });
});
