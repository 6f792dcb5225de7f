// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { LibraryPage, type LibraryPageProps } from '../../src/library/LibraryPage';
import { builtInInstances, type InstallStateRecord, type InstanceRecord } from '../../src/library/look';
import { composeLibrary, editionTitle, isLowHardware, lastPlayedPieces, playButtonOf, suggestionReason, type Pair } from '../../src/library/model';
import type { CorePort } from '../../src/storage/corePort';
import type { InstanceStats } from '../../src/storage/instances';
import { type KeyValueStore, memoryStore } from '../../src/storage/store';
import { normaliseStatus } from '../../src/status/model';
import { mount } from './mount';

const PRIVATE: InstanceRecord = { uuid: 'evento-7f3a', display_name: 'Evento 7F3A', available_editions: ['full', 'light'], default_edition: 'full', status: 'ready' };
const READY: InstallStateRecord = { status: 'ready', downloaded: true };
const noStats = (): InstanceStats => ({ playedMs: 0 });
const ids = (pairs: Pair[]) => pairs.map((pair) => `${pair.instance.uuid}/${pair.edition}`);

describe('library composition', () => {
  it.each<{
    name: string;
    recent: string[];
    stats?: Record<string, InstanceStats>;
    states: Record<string, InstallStateRecord>;
    featured: string | undefined;
    downloaded: string[];
    available: string[];
    counts: [string, string];
  }>([
    {
      name: 'nothing played: no featured card, officials full then light then private',
      recent: [],
      states: {},
      featured: undefined,
      downloaded: [],
      available: ['quillon-cobble/full', 'quillon-rpg/full', 'quillon-vanilla/full', 'quillon-cobble/light', 'quillon-rpg/light', 'quillon-vanilla/light', 'evento-7f3a/full', 'evento-7f3a/light'],
      counts: ['0', '8'],
    },
    {
      name: 'the recently played instance with its last edition is featured once and drawn as no card',
      recent: ['gone', 'quillon-rpg'],
      stats: { 'quillon-rpg': { playedMs: 1, lastPlayedEdition: 'light' } },
      states: { 'quillon-rpg-light': READY, 'quillon-cobble': { status: 'ready' } },
      featured: 'quillon-rpg/light',
      downloaded: ['quillon-cobble/full'],
      available: ['quillon-rpg/full', 'quillon-vanilla/full', 'quillon-cobble/light', 'quillon-vanilla/light', 'evento-7f3a/full', 'evento-7f3a/light'],
      counts: ['2 · incluye la destacada', '6'],
    },
    {
      name: 'without recent ids the latest valid last-played time wins, a bad date never does',
      recent: [],
      stats: {
        'quillon-cobble': { playedMs: 1, lastPlayedAt: 'ayer' },
        'quillon-vanilla': { playedMs: 1, lastPlayedAt: '2026-11-02T00:00:00Z' },
        'evento-7f3a': { playedMs: 1, lastPlayedAt: '2026-11-01T00:00:00Z' },
      },
      states: {},
      featured: 'quillon-vanilla/full',
      downloaded: [],
      available: ['quillon-cobble/full', 'quillon-rpg/full', 'quillon-cobble/light', 'quillon-rpg/light', 'quillon-vanilla/light', 'evento-7f3a/full', 'evento-7f3a/light'],
      counts: ['0', '8 · incluye la destacada'],
    },
    {
      name: 'the light edition of a private instance shares the install state of its full edition',
      recent: [],
      states: { 'evento-7f3a': READY, 'quillon-cobble': { status: 'ready', downloaded: false } },
      featured: undefined,
      downloaded: ['evento-7f3a/full', 'evento-7f3a/light'],
      available: ['quillon-cobble/full', 'quillon-rpg/full', 'quillon-vanilla/full', 'quillon-cobble/light', 'quillon-rpg/light', 'quillon-vanilla/light'],
      counts: ['2', '6'],
    },
  ])('$name', ({ recent, stats = {}, states, featured, downloaded, available, counts }) => {
    const layout = composeLibrary({
      instances: [...builtInInstances(), PRIVATE],
      installStates: states,
      recentlyPlayed: recent,
      statsOf: (uuid) => stats[uuid] ?? noStats(),
    });
    expect(layout.featured && `${layout.featured.instance.uuid}/${layout.featured.edition}`).toBe(featured);
    expect(ids(layout.downloaded.cards)).toEqual(downloaded);
    expect(ids(layout.available.cards)).toEqual(available);
    const heading = (group: typeof layout.downloaded) => `${group.count}${group.holdsFeatured ? ' · incluye la destacada' : ''}`;
    expect([heading(layout.downloaded), heading(layout.available)]).toEqual(counts);
  });

  it('a featured edition the instance lacks falls back to its first edition', () => {
    const layout = composeLibrary({ instances: [PRIVATE], installStates: {}, recentlyPlayed: ['evento-7f3a'], statsOf: () => ({ playedMs: 0, lastPlayedEdition: 'light' }) });
    expect(layout.featured?.edition).toBe('light');
    const single = composeLibrary({ instances: [{ uuid: 'solo', display_name: 'Solo' }], installStates: {}, recentlyPlayed: ['solo'], statsOf: () => ({ playedMs: 0, lastPlayedEdition: 'light' }) });
    expect([single.featured?.edition, single.available.cards.length]).toEqual(['full', 0]);
  });

  it.each([
    [builtInInstances()[0], 'full', 'Cobble Quillon — Completa'],
    [{ ...builtInInstances()[1], display_name: 'Otro' }, 'light', 'RPG Quillon — Light'],
    [PRIVATE, 'light', 'Evento 7F3A — Light'],
  ])('title of %s in %s', (instance, edition, title) => expect(editionTitle(instance, edition)).toBe(title));

  const pair = (fields: Partial<InstanceRecord>): Pair => ({ instance: { ...builtInInstances()[0], ...fields }, edition: 'full', installationId: 'quillon-cobble' });
  it.each<[string, Partial<InstanceRecord>, InstallStateRecord | undefined, [boolean, string, string | undefined]]>([
    ['playable', {}, READY, [false, 'Jugar', undefined]],
    ['running', { status: 'running' }, READY, [true, 'Jugando', undefined]],
    ['blocked with a reason', { can_play: false, play_blocked_reason: 'Abre el sábado' }, READY, [true, 'Abre el sábado', 'Abre el sábado']],
    ['blocked without a reason', { can_play: false, play_blocked_reason: null }, READY, [true, 'Mantenimiento', 'Mantenimiento']],
    ['locked', { status: 'locked' }, READY, [true, 'No disponible', undefined]],
    ['install being checked', {}, { status: 'checking' }, [true, 'No disponible', undefined]],
  ])('play button: %s', (_name, fields, state, [disabled, label, tooltip]) => {
    expect(playButtonOf(pair(fields), state)).toEqual({ disabled, label, tooltip });
  });
});

describe('last-played line', () => {
  const now = Date.parse('2026-06-10T12:00:00.000Z');
  const MIN = 60_000;
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    { at: undefined, language: 'es', want: ['Última partida: fecha no registrada'] },
    { at: 'ayer', language: 'en', want: ['Última partida: fecha no registrada'] },
    { at: ago(30_000), language: 'fr', want: ['Última partida: hace un momento'] },
    { at: ago(-5 * MIN), language: 'es', want: ['Última partida: hace un momento'] },
    { at: ago(2 * MIN + 59_000), language: 'es', want: ['Última partida: ', 'hace 2 min'] },
    { at: ago(2 * MIN), language: 'en', want: ['Última partida: ', '2 min ago'] },
    { at: ago(2 * MIN), language: 'fr', want: ['Última partida: ', 'il y a 2 min'] },
    { at: ago(23 * 60 * MIN + 59 * MIN), language: 'es', want: ['Última partida: ', 'hace 23 h'] },
    { at: ago(25 * 60 * MIN), language: 'es', want: ['Última partida: ', 'hace 1 día'] },
    { at: ago(48 * 60 * MIN), language: 'en', want: ['Última partida: ', '2 days ago'] },
  ])('$at in $language', ({ at, language, want }) => {
    // French puts a no-break space before the unit.
    expect(lastPlayedPieces(at, now, language).map((piece) => piece.replace(/\s/g, ' '))).toEqual(want);
  });
});

describe('light-edition suggestion rule', () => {
  const [cobble, rpg, vanilla] = builtInInstances();
  it.each<[string, unknown, boolean]>([
    ['8 GB and 8 cores', { total_memory_mb: 8192, logical_cores: 8 }, true],
    ['16 GB and 2 cores', { total_memory_mb: 16384, logical_cores: 2 }, true],
    ['16 GB and 8 cores', { total_memory_mb: 16384, logical_cores: 8 }, false],
    ['0 and 0', { total_memory_mb: 0, logical_cores: 0 }, false],
    ['memory unknown', { logical_cores: 2 }, false],
    ['not a record', null, false],
  ])('hardware %s', (_name, reply, low) => expect(isLowHardware(reply)).toBe(low));

  it.each<[string, InstanceRecord, string, boolean, InstanceStats, string | undefined]>([
    ['weak computer, cobble full', cobble, 'full', true, noStats(), 'hardware'],
    ['weak computer, rpg light', rpg, 'light', true, noStats(), undefined],
    ['weak computer, vanilla full', vanilla, 'full', true, noStats(), undefined],
    ['strong computer after a crash', rpg, 'full', false, { playedMs: 0, crashedAt: '2026-11-01T00:00:00Z' }, 'crash'],
    ['strong computer, no crash', cobble, 'full', false, noStats(), undefined],
    ['private cobble-tagged instance with a light edition', { ...PRIVATE, tags: ['cobble'] }, 'full', true, noStats(), 'hardware'],
    ['private instance without a light edition', { ...PRIVATE, tags: ['cobble'], available_editions: ['full'] }, 'full', true, noStats(), undefined],
  ])('%s', (_name, instance, edition, low, stats, reason) => expect(suggestionReason(instance, edition, low, stats)).toBe(reason));
});

// ---- the page ----

function core(reply: unknown): CorePort & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    isDesktopShell: () => true,
    invoke: async <T,>(command: string) => {
      calls.push(command);
      if (reply instanceof Error) throw reply;
      return reply as T;
    },
    listen: async () => () => {},
    appVersion: async () => '0.1.26',
  };
}

function props(overrides: Partial<LibraryPageProps> = {}) {
  const opened: string[] = [];
  const base: LibraryPageProps = {
    instances: builtInInstances(),
    installStates: {},
    recentlyPlayed: [],
    selectedId: 'quillon-cobble',
    news: [],
    newsLoading: false,
    serverStatus: null,
    onOpen: (instance, edition) => opened.push(`open ${instance.uuid}/${edition}`),
    onPlay: (instance, edition) => opened.push(`play ${instance.uuid}/${edition}`),
    onStore: () => {},
    onDownloads: () => {},
    onGuides: () => {},
    onAddCode: () => {},
    onFriends: () => {},
    socialEnabled: false,
    pendingRequests: 0,
    core: core({ total_memory_mb: 8192, logical_cores: 8 }),
    store: memoryStore(),
    ...overrides,
  };
  return { base, opened };
}

async function show(page: LibraryPageProps) {
  return mount(<LibraryPage {...page} />);
}

const openButton = (el: HTMLElement, uuid: string, edition: string) =>
  el.querySelector<HTMLButtonElement>(`.library-card[data-instance="${uuid}"][data-edition="${edition}"] .library-card__open`)!;
const dialogOf = (el: HTMLElement) => el.querySelector<HTMLElement>('[role="dialog"]');
const buttonNamed = (el: HTMLElement, text: string) => [...el.querySelectorAll<HTMLButtonElement>('button')].find((button) => button.textContent === text)!;

describe('library page', () => {
  it('on a weak computer opening cobble full asks first; Aceptar opens the light edition and clears the crash mark', async () => {
    const store = memoryStore();
    store.setItem('quillon-instance-stats-v1:quillon-cobble', JSON.stringify({ playedMs: 0, crashedAt: '2026-11-01T00:00:00Z' }));
    const { base, opened } = props({ store });
    const { host: el } = await show(base);
    expect((base.core as ReturnType<typeof core>).calls).toEqual(['edition_recommendation']);
    act(() => openButton(el, 'quillon-vanilla', 'full').click());
    expect([dialogOf(el), opened]).toEqual([null, ['open quillon-vanilla/full']]);
    const before = openButton(el, 'quillon-cobble', 'full');
    before.focus();
    act(() => before.click());
    const dialog = dialogOf(el)!;
    expect(dialog.getAttribute('aria-labelledby')).toBe('light-suggestion-title');
    expect(el.querySelector('#light-suggestion-title')!.textContent).toBe('Prueba la versión Light');
    expect(dialog.textContent).toContain('La última vez la versión Completa se cerró de golpe. ');
    expect(document.activeElement?.textContent).toBe('Aceptar');
    act(() => buttonNamed(el, 'Aceptar').click());
    expect([dialogOf(el), opened.at(-1)]).toEqual([null, 'open quillon-cobble/light']);
    expect(JSON.parse(store.getItem('quillon-instance-stats-v1:quillon-cobble')!).crashedAt).toBeUndefined();
    expect(document.activeElement).toBe(before);
  });

  it('Escape closes without going on; "No volver a mostrar" stores the mark and opens the full edition', async () => {
    const store = memoryStore();
    const { base, opened } = props({ store });
    const { host: el } = await show(base);
    act(() => openButton(el, 'quillon-rpg', 'full').click());
    act(() => dialogOf(el)!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect([dialogOf(el), opened]).toEqual([null, []]);
    act(() => openButton(el, 'quillon-rpg', 'full').click());
    expect(dialogOf(el)!.textContent).toContain('Tu equipo tiene poca memoria o pocos núcleos para la versión Completa. ');
    act(() => buttonNamed(el, 'No volver a mostrar').click());
    expect([dialogOf(el), opened]).toEqual([null, ['open quillon-rpg/full']]);
    expect(store.getItem('quillon-light-suggestion-v1:quillon-rpg')).toBe('hidden');
    act(() => openButton(el, 'quillon-rpg', 'full').click());
    expect([dialogOf(el), opened.at(-1)]).toEqual([null, 'open quillon-rpg/full']);
  });

  it('a refused write keeps the dialog open with the error', async () => {
    const inner = memoryStore();
    const store: KeyValueStore = {
      getItem: (key) => inner.getItem(key),
      removeItem: (key) => inner.removeItem(key),
      setItem: (key, value) => {
        if (key.startsWith('quillon-light-suggestion-v1:')) throw new DOMException('full', 'QuotaExceededError');
        inner.setItem(key, value);
      },
    };
    const { base, opened } = props({ store });
    const { host: el } = await show(base);
    act(() => openButton(el, 'quillon-cobble', 'full').click());
    act(() => buttonNamed(el, 'No volver a mostrar').click());
    expect(dialogOf(el)!.querySelector('[role="alert"]')!.textContent).toBe('No se pudo guardar tu decisión. Libera espacio y vuelve a intentarlo.');
    expect(opened).toEqual([]);
  });

  it.each<[string, unknown]>([
    ['a reply of 0 and 0', { total_memory_mb: 0, logical_cores: 0 }],
    ['a failed recommendation', new Error('comando no disponible')],
  ])('%s suggests nothing without a crash; the featured play button plays', async (_name, reply) => {
    const store = memoryStore();
    const { base, opened } = props({ store, core: core(reply), recentlyPlayed: ['quillon-cobble'], installStates: { 'quillon-cobble': READY } });
    const { host: el } = await show(base);
    act(() => openButton(el, 'quillon-rpg', 'full').click());
    act(() => el.querySelector<HTMLButtonElement>('.library-featured__play')!.click());
    expect([dialogOf(el), opened]).toEqual([null, ['open quillon-rpg/full', 'play quillon-cobble/full']]);
  });

  it('a status refresh and a list reload keep the same picture element', async () => {
    const { base } = props();
    const { host: el, rerender } = await show(base);
    const img = el.querySelector('.library-card[data-instance="quillon-rpg"][data-edition="full"] img');
    expect(img?.getAttribute('decoding')).toBe('async');
    const status = normaliseStatus({ servers: [{ id: 'quillon-rpg', key: 'rpg', online: true, players_online: 4 }] }, Date.now())!;
    const reloaded = builtInInstances().map((instance) => ({ ...instance, online_players: 4 }));
    await rerender(<LibraryPage {...base} instances={reloaded} serverStatus={status} />);
    const card = el.querySelector('.library-card[data-instance="quillon-rpg"][data-edition="full"]')!;
    expect(card.querySelector('img')).toBe(img);
    expect(card.querySelector('.player-count')!.getAttribute('aria-label')).toBe('4 jugadores activos');
    // A change of what the picture shows draws it again.
    const locked = reloaded.map((instance) => (instance.uuid === 'quillon-rpg' ? { ...instance, access_locked: true } : instance));
    await rerender(<LibraryPage {...base} instances={locked} serverStatus={status} />);
    expect(el.querySelector('.library-card[data-instance="quillon-rpg"][data-edition="full"] .instance-artwork__lock')!.textContent).toBe('Solo Microsoft');
  });

  it('cards offer the small copies of their key art; the featured picture stays whole', async () => {
    const { base } = props({ recentlyPlayed: ['quillon-cobble'], installStates: { 'quillon-cobble': READY } });
    const { host: el } = await show(base);
    const picture = (selector: string) => {
      const img = el.querySelector<HTMLImageElement>(`${selector} img`)!;
      return { src: img.getAttribute('src'), srcset: img.getAttribute('srcset'), sizes: img.getAttribute('sizes') };
    };
    // Each card's set: its own picture at 480, 960 and 1880 pixels; the light cobble card shares the full one.
    for (const [instance, edition, name] of [
      ['quillon-rpg', 'full', 'rpg-quillon'],
      ['quillon-rpg', 'light', 'rpg-quillon-light'],
      ['quillon-vanilla', 'light', 'vanilla-quillon-light'],
      ['quillon-cobble', 'light', 'cobble-quillon'],
    ]) {
      const card = picture(`.library-card[data-instance="${instance}"][data-edition="${edition}"]`);
      const widths = card.srcset!.split(', ').map((entry) => entry.split(' '));
      expect([widths.map(([, width]) => width), card.sizes], `${instance}/${edition}`).toEqual([['480w', '960w', '1880w'], '480px']);
      expect(widths.map(([url]) => url.replace(/.*\//, '').replace(/\.webp$/, '')), `${instance}/${edition}`).toEqual([`${name}-480`, `${name}-960`, name]);
      expect(widths[2][0]).toBe(card.src);
    }
    expect(picture('.library-featured')).toMatchObject({ srcset: null, sizes: null });
  });

  it('an empty list shows the empty state; custom art only for a private instance', async () => {
    const { base } = props({ instances: [] });
    const empty = await show(base);
    expect(empty.host.querySelector('.library__empty h2')!.textContent).toBe('Biblioteca local no disponible');
    expect(empty.host.querySelectorAll('.library-card').length).toBe(0);
    empty.unmount();
    const art = 'https://cdn.example.test/evento.png';
    const { host: custom } = await show(props({ instances: [{ ...builtInInstances()[0], thumbnail_uid: art }, { ...PRIVATE, thumbnail_uid: art, online_players: 1 }] }).base);
    const sources = [...custom.querySelectorAll('.library-card[data-edition="full"] .instance-artwork')].map((node) => [
      node.className.includes('has-custom-art'),
      node.querySelector('img')!.getAttribute('src') === art,
      node.querySelector('img')!.hasAttribute('srcset'),
    ]);
    expect(sources).toEqual([[false, false, true], [true, true, false]]);
    expect(custom.querySelector('.library-card[data-instance="evento-7f3a"] .player-count')!.getAttribute('aria-label')).toBe('1 jugador activo');
  });
});
