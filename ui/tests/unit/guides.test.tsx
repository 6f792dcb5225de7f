// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { GUIDES_EN } from '../../src/guides/guides.en';
import { GUIDES_ES } from '../../src/guides/guides.es';
import { GuidesPage } from '../../src/guides/GuidesPage';
import { DISCORD_HELP } from '../../src/guides/help';
import { HelpPage } from '../../src/guides/HelpPage';
import { Markup } from '../../src/guides/Markup';
import { type Guide, categoriesOf, guidesFor, parseBold, parseInline, searchGuides } from '../../src/guides/model';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

function render(element: React.ReactNode): HTMLElement {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(element));
  return host;
}

const $$ = (selector: string) => [...host!.querySelectorAll<HTMLElement>(selector)];
const button = (text: string) => $$('button').find((element) => element.textContent === text)!;
const pressed = (chips: string) => $$(`[data-chips="${chips}"] [aria-pressed="true"]`).map((chip) => chip.firstChild!.textContent);
const serverChip = (label: string) => $$('[data-chips="servers"] button').find((chip) => chip.firstChild!.textContent === label)!;
const shownIds = () => $$('[data-guide]').map((card) => card.getAttribute('data-guide'));

function typeSearch(text: string) {
  const input = host!.querySelector('input[type="search"]') as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// ---- a small fixture list for the pure functions ----

function guide(id: string, server: Guide['server'], category: string, fields: Partial<Guide> = {}): Guide {
  return {
    id,
    slug: id,
    server,
    server_label: { red: 'Red QUILLON', cobble: 'Cobble Quillon', rpg: 'RPG Quillon', vanilla: 'Vanilla Quillon' }[server],
    category,
    title: `Guía ${id}`,
    description: 'Texto',
    steps: [{ title: 'Paso', content: 'Contenido' }],
    ...fields,
  };
}

const FIXTURE: Guide[] = [
  guide('c1', 'cobble', 'Comandos', { steps: [{ title: 'Uno', content: 'Usa la Pokébola Ultra' }] }),
  guide('c2', 'cobble', 'Primeros pasos', { title: 'Empezar con MOCHILAS' }),
  guide('c3', 'cobble', 'Comandos', { slug: 'teletransporte' }),
  guide('r1', 'rpg', 'Comandos', { steps: [{ title: 'Uno', content: 'Usa la Pokébola Ultra también' }] }),
  guide('v1', 'vanilla', 'Cómo entrar', { steps: [{ title: '/arena', content: 'x' }] }),
];

describe('searchGuides', () => {
  it.each([
    ['a step content, in any category of the server and no other server', 'pokébola ultra', 'cobble', ['c1']],
    ['the title, in lower case', 'mochilas', 'cobble', ['c2']],
    ['the trimmed text', '   MOCHILAS  ', 'cobble', ['c2']],
    ['the slug', 'teletransporte', 'cobble', ['c3']],
    ['the server label', 'cobble quillon', 'cobble', ['c1', 'c2', 'c3']],
    ['a step title', '/arena', 'vanilla', ['v1']],
    ['every server with "todos"', 'pokébola', 'todos', ['c1', 'r1']],
    ['all guides of the server for an empty text', '  ', 'cobble', ['c1', 'c2', 'c3']],
    ['nothing', 'nadie escribe esto', 'cobble', []],
  ])('finds by %s', (_name, text, server, expected) => {
    expect(searchGuides(text, server, 'es', FIXTURE).map((entry) => entry.id)).toEqual(expected);
  });

  it('categories appear in order of first appearance', () => {
    expect(categoriesOf(FIXTURE.filter((entry) => entry.server === 'cobble'))).toEqual(['Comandos', 'Primeros pasos']);
  });
});

describe('guidesFor', () => {
  const english = new Map(GUIDES_EN.map((entry) => [entry.id, entry]));
  const untranslated = GUIDES_ES.filter((entry) => !english.has(entry.id));

  it('replaces a guide by its English record and keeps the Spanish one where English has none', () => {
    expect(untranslated.length).toBeGreaterThan(0);
    const list = guidesFor('en');
    expect(list.map((entry) => entry.id)).toEqual(GUIDES_ES.map((entry) => entry.id));
    for (const entry of list) expect(entry).toBe(english.get(entry.id) ?? GUIDES_ES.find((spanish) => spanish.id === entry.id));
    expect(list.find((entry) => entry.id === untranslated[0].id)!.title).toBe(untranslated[0].title);
  });

  it.each(['es', 'de', '', 'toString'])('language %j gives the Spanish list', (language) => {
    expect(guidesFor(language)).toEqual([...GUIDES_ES]);
  });
});

describe('inline markup', () => {
  it.each([
    ['plain text', 'Hola mundo', [['text', 'Hola mundo']]],
    ['code and bold, marks removed', 'Pulsa `T` y luego **Abrir**.', [['text', 'Pulsa '], ['code', 'T'], ['text', ' y luego '], ['bold', 'Abrir'], ['text', '.']]],
    ['a command, whole, marks kept', '/home **casa** `x`', [['code', '/home **casa** `x`']]],
    ['bold at both ends', '**A** y **B**', [['bold', 'A'], ['text', ' y '], ['bold', 'B']]],
    ['an unclosed mark stays text', 'Un `solo y **medio', [['text', 'Un `solo y **medio']]],
    ['empty marks stay text', 'Nada `` ni ****', [['text', 'Nada `` ni ****']]],
    ['a slash later in the text is not a command', 'Usa /spawn', [['text', 'Usa /spawn']]],
    ['markup-like HTML stays text', '<b>x</b> **y**', [['text', '<b>x</b> '], ['bold', 'y']]],
  ])('%s', (_name, text, expected) => {
    expect(parseInline(text).map((segment) => [segment.kind, segment.text])).toEqual(expected);
  });

  it('bold only: backquotes stay text and a leading slash is not code', () => {
    expect(parseBold('/x `y` **z**').map((segment) => [segment.kind, segment.text])).toEqual([
      ['text', '/x `y` '],
      ['bold', 'z'],
    ]);
  });

  it('a step title beginning with "/" is drawn whole as one code element, asterisks and backquotes included', () => {
    const view = render(
      <p>
        <Markup segments={parseInline('/tp **Nube** `~ ~ ~`')} />
      </p>,
    );
    expect(view.querySelector('p')!.innerHTML).toBe('<code>/tp **Nube** `~ ~ ~`</code>');
  });

  it('draws markup as elements and HTML in a text as text', () => {
    const view = render(
      <p>
        <Markup segments={parseInline('<img src=x onerror=alert(1)> **ok**')} />
      </p>,
    );
    expect(view.querySelector('img')).toBeNull();
    expect(view.querySelector('strong')!.textContent).toBe('ok');
    expect(view.querySelector('p')!.textContent).toBe('<img src=x onerror=alert(1)> ok');
  });
});

describe('guides page', () => {
  const firstRed = (language: string) => guidesFor(language).find((entry) => entry.server === 'red')!;
  const redOf = (language: string, category: string) =>
    guidesFor(language)
      .filter((entry) => entry.server === 'red' && entry.category === category)
      .map((entry) => entry.id);

  it.each(['es', 'en', 'fr'])('opens on "Red QUILLON" and the topic of the first red guide (%s)', (language) => {
    render(<GuidesPage language={language} onBack={() => {}} />);
    expect(pressed('servers')).toEqual(['Red QUILLON']);
    expect(pressed('categories')).toEqual([firstRed(language).category]);
    expect(shownIds()).toEqual(redOf(language, firstRed(language).category));
    expect(host!.querySelector('.guides__path')!.textContent).toBe(`Red QUILLON → ${firstRed(language).category}`);
    // Every server chip counts its guides.
    expect($$('[data-chips="servers"] button').map((chip) => chip.textContent)).toEqual(
      ['red', 'cobble', 'rpg', 'vanilla'].map((server, index) => `${['Red QUILLON', 'Cobble Quillon', 'RPG Quillon', 'Vanilla Quillon'][index]}${GUIDES_ES.filter((entry) => entry.server === server).length}`),
    );
  });

  it('a search covers every topic of the chosen server only; a server chip clears it and picks its first topic', () => {
    render(<GuidesPage language="es" onBack={() => {}} />);
    act(() => serverChip('Cobble Quillon').click());
    const cobble = GUIDES_ES.filter((entry) => entry.server === 'cobble');
    expect(pressed('categories')).toEqual([cobble[0].category]);
    // Text found only in a step's content of a guide of another topic.
    const target = GUIDES_ES.find((entry) => entry.id === 'cobble-capturar')!;
    typeSearch('bayas apricorn');
    expect(shownIds()).toEqual(['cobble-capturar']);
    expect(target.category).not.toBe(cobble[0].category);
    expect(host!.querySelector('.guides__path')!.textContent).toBe('Resultados en Cobble Quillon');
    // "Usa" appears in guides of several servers; the search stays on cobble.
    typeSearch('usa');
    expect(shownIds().length).toBeGreaterThan(0);
    expect(shownIds().every((id) => id!.startsWith('cobble-'))).toBe(true);
    act(() => serverChip('RPG Quillon').click());
    expect((host!.querySelector('input[type="search"]') as HTMLInputElement).value).toBe('');
    expect(pressed('categories')).toEqual(['Problemas comunes']);
  });

  it('no result shows "Sin resultados"; "Restablecer filtros" returns to "Red QUILLON" and its first topic', () => {
    render(<GuidesPage language="es" onBack={() => {}} />);
    act(() => serverChip('Vanilla Quillon').click());
    typeSearch('nadie escribe esto');
    expect(shownIds()).toEqual([]);
    expect(host!.querySelector('.guides__empty h2')!.textContent).toBe('Sin resultados');
    act(() => button('Restablecer filtros').click());
    expect(pressed('servers')).toEqual(['Red QUILLON']);
    expect(pressed('categories')).toEqual([firstRed('es').category]);
    expect((host!.querySelector('input[type="search"]') as HTMLInputElement).value).toBe('');
    expect(shownIds()).toEqual(redOf('es', firstRed('es').category));
  });

  it('a change of language keeps the chosen server and topic and shows the topic in the new language', () => {
    render(<GuidesPage language="es" onBack={() => {}} />);
    act(() => serverChip('Vanilla Quillon').click());
    act(() => $$('[data-chips="categories"] button').find((chip) => chip.textContent === 'Cómo entrar')!.click());
    expect(shownIds()).toEqual(['vanilla-bedrock', 'vanilla-java', 'vanilla-bedrock-conectar']);
    act(() => root!.render(<GuidesPage language="en" onBack={() => {}} />));
    // The English record of the first guide names the topic; the guide without one keeps its Spanish topic,
    // which becomes a chip of its own.
    expect(pressed('servers')).toEqual(['Vanilla Quillon']);
    expect(pressed('categories')).toEqual(['How to join']);
    expect(shownIds()).toEqual(['vanilla-bedrock', 'vanilla-bedrock-conectar']);
    expect($$('[data-chips="categories"] button').map((chip) => chip.textContent)).toContain('Cómo entrar');
    act(() => root!.render(<GuidesPage language="es" onBack={() => {}} />));
    expect(pressed('categories')).toEqual(['Cómo entrar']);
    expect(shownIds()).toEqual(['vanilla-bedrock', 'vanilla-java', 'vanilla-bedrock-conectar']);
  });

  it('one guide open at a time: expanding a second collapses the first; the toggle names its steps list', () => {
    render(<GuidesPage language="es" onBack={() => {}} />);
    const cards = $$('[data-guide]');
    expect(cards.length).toBeGreaterThanOrEqual(2);
    const toggle = (card: HTMLElement) => card.querySelector('.guide-card__toggle') as HTMLButtonElement;
    const steps = (card: HTMLElement) => document.getElementById(toggle(card).getAttribute('aria-controls')!)!;
    expect(cards.map((card) => [toggle(card).getAttribute('aria-expanded'), steps(card).hidden])).toEqual(cards.map(() => ['false', true]));
    act(() => toggle(cards[0]).click());
    expect([toggle(cards[0]).textContent, toggle(cards[0]).getAttribute('aria-expanded'), steps(cards[0]).hidden]).toEqual(['Cerrar guía', 'true', false]);
    expect(steps(cards[0]).tagName).toBe('OL');
    act(() => toggle(cards[1]).click());
    expect(cards.map((card) => toggle(card).getAttribute('aria-expanded'))).toEqual(cards.map((_card, index) => String(index === 1)));
    expect(toggle(cards[0]).textContent).toBe('Ver guía');
    // Choosing a topic collapses as well.
    act(() => $$('[data-chips="categories"] button')[1].click());
    expect($$('[aria-expanded="true"]')).toEqual([]);
  });

  it('a card shows its badge, its step count and, expanded, its numbered steps with markup as elements', () => {
    render(<GuidesPage language="es" onBack={() => {}} />);
    act(() => serverChip('Cobble Quillon').click());
    act(() => $$('[data-chips="categories"] button').find((chip) => chip.textContent === 'Comandos')!.click());
    const card = host!.querySelector('[data-guide="cobble-comandos"]') as HTMLElement;
    expect(card.querySelector('.guide-card__badge')!.textContent).toBe('Cobble Quillon · Comandos');
    expect(card.querySelector('.guide-card__count')!.textContent).toBe('4 pasos');
    expect(card.querySelector('.guide-card__description code')!.textContent).toBe('T');
    const titles = [...card.querySelectorAll('.guide-card__step-title')].map((title) => title.innerHTML);
    expect(titles[2]).toBe('<code>/sethome &lt;nombre&gt;</code>');
    const icon = card.querySelector('img') as HTMLImageElement;
    expect([icon.getAttribute('src'), icon.getAttribute('loading'), icon.width, icon.height]).toEqual(['/icons/cobble-quillon-icono-512.webp', 'lazy', 40, 40]);
    act(() => {
      icon.dispatchEvent(new Event('error'));
    });
    expect(card.querySelector('img')).toBeNull();
  });
});

describe('help page', () => {
  function renderHelp(language = 'es') {
    const calls: string[] = [];
    render(
      <HelpPage
        language={language}
        onBack={() => calls.push('back')}
        onOpenGuides={() => calls.push('guides')}
        onReport={() => calls.push('report')}
        openExternal={(url) => {
          calls.push(url);
        }}
      />,
    );
    return calls;
  }

  it('lists the six questions closed, each with its steps, bold between double asterisks', () => {
    renderHelp();
    const questions = $$('details');
    expect(questions.map((details) => details.querySelector('summary')!.textContent)).toEqual([
      '¿Cómo entro a jugar?',
      '¿Completa o Light? ¿Cuál elijo?',
      '¿Cuánta memoria (RAM) le pongo?',
      'Minecraft no abre o se cierra solo',
      'Me pide descargar mods a mano',
      '¿Cómo reporto un problema?',
    ]);
    expect(questions.every((details) => !(details as HTMLDetailsElement).open)).toBe(true);
    expect(questions.map((details) => details.querySelectorAll('li').length)).toEqual([5, 4, 4, 5, 3, 4]);
    const first = questions[0].querySelector('li')!;
    expect(first.innerHTML).toBe(
      '<strong>Inicia sesión</strong> Usa tu cuenta <strong>Microsoft</strong> que tiene Minecraft Java. Es la misma con la que compraste el juego.',
    );
    expect(questions[5].querySelector('p')!.textContent).toBe('Con estos datos lo podemos arreglar mucho más rápido.');
  });

  it('draws the questions in English and French with the same bold places', () => {
    for (const [language, title, step] of [
      ['en', 'How do I start playing?', '<strong>Sign in</strong> Use your <strong>Microsoft</strong> account that has Minecraft Java. It is the one you bought the game with.'],
      ['fr', 'Comment entrer pour jouer ?', '<strong>Connecte-toi</strong> Utilise ton compte <strong>Microsoft</strong> qui possède Minecraft Java. C’est celui avec lequel tu as acheté le jeu.'],
    ]) {
      renderHelp(language);
      expect(host!.querySelector('summary')!.textContent).toBe(title);
      expect(host!.querySelector('li')!.innerHTML).toBe(step);
      act(() => root!.unmount());
      host!.remove();
      root = null;
    }
  });

  it('wires the guides, the report dialog, the way back and the four Discord servers in order', () => {
    const calls = renderHelp();
    const discord = $$('[data-discord]');
    expect(discord.map((element) => element.textContent)).toEqual([
      'Pedir ayuda · Cobble Quillon',
      'Pedir ayuda · RPG Quillon',
      'Pedir ayuda · Vanilla Quillon',
      'Pedir ayuda · Red QUILLON',
    ]);
    act(() => button('Ir a las Guías').click());
    act(() => button('Reportar un problema').click());
    act(() => button('Volver a Instancias').click());
    for (const element of discord) act(() => element.click());
    expect(calls).toEqual(['guides', 'report', 'back', ...DISCORD_HELP.map(([, , invite]) => invite)]);
    expect(DISCORD_HELP.every(([, , invite]) => invite.startsWith('https://'))).toBe(true);
  });
});
