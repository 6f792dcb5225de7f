// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtInInstances, type InstanceRecord } from '../../src/library/look';
import { type RequestDeps, fetchNews, fetchServerStatus, pingServer } from '../../src/status/fetch';
import {
  BUILT_IN_NEWS,
  type NewsItem,
  type ServerStatus,
  applyInstanceAvailability,
  applyServerStatus,
  builtInStatus,
  normaliseStatus,
  modpackUpdates,
  normalizeBackendBase,
  parseMarkup,
  publishServerStatus,
  serverStateOf,
  signatureLine,
} from '../../src/status/model';
import { MaintenanceBanner, NewsSection, ServerStatePill } from '../../src/status/StatusViews';
import { memoryStore } from '../../src/storage/store';
import { mount } from './mount';

const NOW = Date.parse('2026-11-20T12:00:00Z');
const DEFAULT_ORIGIN = 'https://api.ferncastwood.com';

type Answer = { status: number; body?: unknown } | 'no-response';

// A fetch stand-in answering by path; records every request with its options.
function stubFetch(answers: Record<string, Answer>) {
  const requests: Array<{ url: string; init: RequestInit }> = [];
  const warnings: string[] = [];
  const deps: RequestDeps = {
    fetch: async (url, init) => {
      requests.push({ url, init });
      const path = new URL(url).pathname;
      const answer = answers[path] ?? { status: 404, body: { error: 'not found' } };
      if (answer === 'no-response') throw new TypeError('Failed to fetch');
      const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? null);
      return new Response(text, { status: answer.status, headers: { 'Content-Type': 'application/json' } });
    },
    now: () => NOW,
    warn: (text) => warnings.push(text),
  };
  return { deps, requests, warnings };
}

const item = (id: string, extra: Partial<NewsItem> = {}): NewsItem => ({
  id,
  title: `Título ${id}`,
  content: 'Texto',
  category: 'event',
  published_at: '2026-11-01T00:00:00Z',
  pinned: false,
  ...extra,
});

describe('back-end origin', () => {
  it.each([
    ['a path and a trailing slash', 'https://api.example.test/api/', 'https://api.example.test'],
    ['a port and blanks', '  http://127.0.0.1:8787/x  ', 'http://127.0.0.1:8787'],
    ['another scheme', 'ftp://api.example.test', DEFAULT_ORIGIN],
    ['empty', '', DEFAULT_ORIGIN],
    ['the text "undefined"', 'undefined', DEFAULT_ORIGIN],
    ['not a URL', 'api example', DEFAULT_ORIGIN],
  ])('%s', (_name, setting, origin) => expect(normalizeBackendBase(setting)).toBe(origin));
});

describe('news from the back-end', () => {
  const builtInIds = BUILT_IN_NEWS.map((news) => news.id);
  it.each<{ name: string; answers: Record<string, Answer>; paths: string[]; ids: string[]; warned: boolean }>([
    {
      name: 'public path answers',
      answers: { '/v1/public/news': { status: 200, body: { news: [item('a'), item('b')] } } },
      paths: ['/v1/public/news'],
      ids: ['a', 'b'],
      warned: false,
    },
    {
      name: '404 then an empty list gives the built-in items',
      answers: { '/v1/news': { status: 200, body: { news: [] } } },
      paths: ['/v1/public/news', '/v1/news'],
      ids: builtInIds,
      warned: false,
    },
    {
      name: 'no response then the old path',
      answers: { '/v1/public/news': 'no-response', '/v1/news': { status: 200, body: { news: [item('c')] } } },
      paths: ['/v1/public/news', '/v1/news'],
      ids: ['c'],
      warned: false,
    },
    {
      name: 'a 500 is final',
      answers: { '/v1/public/news': { status: 500, body: { error: 'x' } }, '/v1/news': { status: 200, body: { news: [item('c')] } } },
      paths: ['/v1/public/news'],
      ids: builtInIds,
      warned: false,
    },
    {
      name: 'every item expired gives no news, not the built-in ones',
      answers: { '/v1/public/news': { status: 200, body: { news: [item('a', { expires_at: '2026-11-20T12:00:00Z' }), item('b', { expires_at: '2025-01-01T00:00:00Z' })] } } },
      paths: ['/v1/public/news'],
      ids: [],
      warned: false,
    },
    {
      name: 'an unparseable expiry is never shown; a later one is',
      answers: { '/v1/public/news': { status: 200, body: { news: [item('a', { expires_at: 'pronto' }), item('b', { expires_at: '2026-12-01T00:00:00Z' })] } } },
      paths: ['/v1/public/news'],
      ids: ['b'],
      warned: false,
    },
    {
      name: 'a body that is not JSON',
      answers: { '/v1/public/news': { status: 200, body: '<html>' } },
      paths: ['/v1/public/news'],
      ids: builtInIds,
      warned: false,
    },
    {
      name: 'both paths unreachable warns and gives the built-in items',
      answers: { '/v1/public/news': 'no-response', '/v1/news': 'no-response' },
      paths: ['/v1/public/news', '/v1/news'],
      ids: builtInIds,
      warned: true,
    },
  ])('$name', async ({ answers, paths, ids, warned }) => {
    const { deps, requests, warnings } = stubFetch(answers);
    const news = await fetchNews('http://127.0.0.1:8787/base/', deps);
    expect(news.map((news) => news.id)).toEqual(ids);
    expect(requests.map(({ url }) => url)).toEqual(paths.map((path) => `http://127.0.0.1:8787${path}`));
    expect(warnings).toEqual(warned ? ['No se pudieron cargar noticias del backend:'] : []);
  });

  it('sends only the Accept header and no credentials', async () => {
    const { deps, requests } = stubFetch({});
    await fetchNews('', deps);
    await fetchServerStatus('', deps);
    await pingServer('cobble.example.test', '', 2_500, deps);
    for (const { init } of requests) {
      expect(init.headers).toEqual({ Accept: 'application/json' });
      expect(init.credentials).toBe('omit');
      expect(init.method).toBe('GET');
      expect(init.body).toBeUndefined();
    }
    expect(requests.map(({ url }) => new URL(url).origin)).toEqual(Array(5).fill(DEFAULT_ORIGIN));
  });
});

describe('server status', () => {
  const server = (fields: Record<string, unknown>) => ({ id: 'quillon-cobble', name: 'Cobble Quillon', key: 'cobble', ...fields });
  const normalised = (reply: Record<string, unknown>) => normaliseStatus(reply, NOW)!;

  it.each<[string, Record<string, unknown>, boolean, Partial<Record<string, unknown>>]>([
    ['state Abierto offline without can_play cannot play', server({ state: 'Abierto', online: false }), false, { can_play: false, play_blocked_reason: null }],
    ['online without a state opens', server({ online: true }), false, { state: 'Abierto', can_play: true, play_blocked_reason: null }],
    ['maintenance without a state, notice as reason', server({ maintenance: true, short_notice: 'Copia de seguridad' }), false, { state: 'Mantenimiento', maintenance: true, maintenance_reason: 'Copia de seguridad', play_blocked_reason: 'Copia de seguridad' }],
    ['closed without a notice', server({}), false, { state: 'Abre pronto', play_blocked_reason: 'Abre pronto', port: 25565, players_max: 100, motd: 'Cobble Quillon' }],
    ['another state without a notice', server({ state: 'Reiniciando' }), false, { play_blocked_reason: 'Servidor en mantenimiento' }],
    ['a sent can_play and a null blocked reason are kept', server({ state: 'Abre pronto', can_play: true, play_blocked_reason: null }), false, { can_play: true, play_blocked_reason: null }],
    ['numbers as text, port 0', server({ players_online: '3', players_max: '0', ping_ms: '41', port: 0 }), false, { players_online: 3, players_max: 100, ping_ms: 41, port: 25565 }],
    ['global maintenance blocks with its own reason', server({ state: 'Abierto', online: true }), true, { can_play: false, play_blocked_reason: 'Mantenimiento global' }],
    ['global maintenance keeps a sent can_play', server({ state: 'Abierto', online: true, can_play: true }), true, { can_play: true, play_blocked_reason: 'Mantenimiento global' }],
  ])('%s', (_name, raw, global, expected) => {
    const record = normalised({ servers: [raw], global_maintenance: global, updated_at: '2026-11-20T11:00:00Z' });
    expect(record.servers[0]).toMatchObject(expected);
    expect(record.servers[0].updated_at).toBe('2026-11-20T11:00:00Z');
  });

  it('global maintenance without a reason: the record, the banner, every instance and the pill', async () => {
    const record = normalised({ maintenance: { global: true }, servers: [server({ state: 'Abierto', online: true, can_play: true })] });
    expect(record.maintenance).toEqual({ global: true, reason: 'Mantenimiento general de la red', estimated_end: null });
    expect(record.is_fallback).toBeUndefined();
    for (const instance of [...builtInInstances(), { uuid: 'evento-1', display_name: 'Evento' }]) {
      expect(applyServerStatus(instance, record)).toMatchObject({ can_play: false, play_blocked_reason: 'Mantenimiento general de la red', maintenance: true });
    }
    expect(serverStateOf(builtInInstances()[0], record)?.label).toBe('Mantenimiento');
    const el = await render(<MaintenanceBanner maintenance={record.maintenance} />);
    expect(el.querySelector('[role="alert"]')?.getAttribute('aria-label')).toBe('Mantenimiento global activo');
    expect(el.textContent).toContain('Mantenimiento general de la red');
  });

  it.each<[string, Record<string, Answer>, boolean]>([
    ['a 404 then the old path', { '/v1/servers/status': { status: 200, body: { servers: [server({ online: true })] } } }, false],
    ['a reply without servers', { '/v1/public/status': { status: 200, body: { ok: true } } }, true],
    ['a 503', { '/v1/public/status': { status: 503, body: {} }, '/v1/servers/status': { status: 200, body: { servers: [] } } }, true],
    ['nothing reachable', { '/v1/public/status': 'no-response', '/v1/servers/status': 'no-response' }, true],
  ])('%s', async (_name, answers, fallback) => {
    const { deps, warnings } = stubFetch(answers);
    const record = await fetchServerStatus('', deps);
    expect(record.is_fallback === true).toBe(fallback);
    expect(warnings.length).toBe(answers['/v1/servers/status'] === 'no-response' ? 1 : 0);
  });

  it('the built-in record: three closed servers that cannot be played', () => {
    const record = builtInStatus();
    expect(record.servers.map((entry) => [entry.id, entry.key, entry.state, entry.can_play, entry.players_max])).toEqual([
      ['quillon-cobble', 'cobble', 'Abre pronto', false, 100],
      ['quillon-rpg', 'rpg', 'Abre pronto', false, 150],
      ['quillon-vanilla', 'vanilla', 'Abre pronto', false, 50],
    ]);
    for (const entry of record.servers) expect(entry.play_blocked_reason).toBe(entry.short_notice);
  });

  it('publishing: the built-in record first, then live, then a failure keeps live and its availability', () => {
    const availability = [{ instance_uuid: 'quillon-cobble-light', closed: true, reason: 'Ajustes' }];
    const live = normalised({ servers: [server({ online: true })], instance_availability: availability });
    const later = normalised({ servers: [server({ online: false })] });
    let published = publishServerStatus({ status: null, availability: undefined }, builtInStatus());
    expect(published.status?.is_fallback).toBe(true);
    published = publishServerStatus(published, live);
    expect(published.status?.instance_availability).toEqual(availability);
    const afterFailure = publishServerStatus(published, builtInStatus());
    expect(afterFailure).toBe(published);
    // A live reply without availability keeps the remembered list.
    published = publishServerStatus(published, later);
    expect([published.status?.servers[0].online, published.status?.instance_availability]).toEqual([false, availability]);
  });

  it('the light availability entry of cobble closes only its light edition', () => {
    const [cobble, rpg] = builtInInstances();
    const availability = [{ instance_uuid: 'quillon-cobble-light', closed: true, reason: 'Mantenimiento de mods' }, { instance_uuid: 'quillon-rpg', closed: false }];
    expect(applyInstanceAvailability(cobble, availability, 'light')).toMatchObject({ can_play: false, play_blocked_reason: 'Instancia cerrada temporalmente: Mantenimiento de mods' });
    expect(applyInstanceAvailability(cobble, availability, 'full')).toBe(cobble);
    expect(applyInstanceAvailability(rpg, availability, 'full')).toBe(rpg);
    expect(applyInstanceAvailability(cobble, [{ instance_uuid: 'quillon-cobble', closed: true, reason: '' }], 'full').play_blocked_reason).toBe('Instancia cerrada temporalmente');
  });

  it('applies a matching server by id, name or containment', () => {
    const status = normalised({
      servers: [
        { id: 'quillon-rpg', name: 'RPG', state: 'Abierto', online: true, players_online: 9 },
        { id: 'evento', name: 'Torneo', state: 'Abre pronto', short_notice: 'Sábado 20:00' },
      ],
    });
    const [cobble, rpg] = builtInInstances();
    expect(applyServerStatus({ ...rpg, uuid: 'quillon-rpg-light' }, status)).toMatchObject({ can_play: true, play_blocked_reason: null, maintenance: false, online_players: 9 });
    expect(applyServerStatus({ uuid: 'x', display_name: 'Torneo' }, status)).toMatchObject({ can_play: false, play_blocked_reason: 'Sábado 20:00' });
    expect(applyServerStatus({ uuid: 'x', display_name: 'Gran evento de verano' }, status).play_blocked_reason).toBe('Sábado 20:00');
    expect(applyServerStatus(cobble, status)).toBe(cobble);
    expect(applyServerStatus(cobble, null)).toBe(cobble);
  });
});

describe('modpack versions against the instances', () => {
  it('names the installations of the current edition whose published version differs from the release', () => {
    const [cobble, rpg, vanilla] = builtInInstances();
    const record = normaliseStatus(
      {
        servers: [],
        instances: [
          { uuid: 'QUILLON-COBBLE-LIGHT', version: ' 2 ' },
          { uuid: 'quillon-rpg', version: '1' },
          { uuid: 'quillon-vanilla', version: '' },
          { uuid: 'quillon-cobble', version: '3' },
          { uuid: 'otra', version: '9' },
        ],
      },
      NOW,
    )!;
    expect(record.modpacks?.[0]).toEqual({ uuid: 'QUILLON-COBBLE-LIGHT', name: '', version: ' 2 ', minecraft_version: '', loader: '', loader_version: '', updated_at: '' });
    const edition = (instance: InstanceRecord) => (instance.uuid === 'quillon-cobble' ? 'light' : 'full');
    // Cobble is played light: its full entry is not its installation; rpg is at release 1 already.
    expect(modpackUpdates(record.modpacks, [cobble, rpg, vanilla], edition)).toEqual([{ installationId: 'quillon-cobble-light', version: '2' }]);
  });
});

describe('reachability check', () => {
  afterEach(() => vi.useRealTimers());

  it.each<[string, string, Record<string, Answer>, Partial<Record<string, unknown>>, string | null]>([
    ['an address with a port', ' play.example.test:25570 ', { '/v1/servers/ping': { status: 200, body: { reachable: true } } }, { reachable: true, host: 'play.example.test', port: 25570, friendly_message: 'Conectado con éxito al servidor play.example.test:25570.' }, 'host=play.example.test&port=25570'],
    ['no port: 25565, online counts', 'play.example.test', { '/v1/servers/ping': { status: 200, body: { online: 1 } } }, { reachable: true, port: 25565 }, 'host=play.example.test&port=25565'],
    ['neither flag', 'play.example.test', { '/v1/servers/ping': { status: 200, body: { reachable: false } } }, { reachable: false, error: 'server_unreachable', friendly_message: 'No se pudo conectar con el servidor (play.example.test). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.' }, 'host=play.example.test&port=25565'],
    ['an unreadable body', 'play.example.test', { '/v1/servers/ping': { status: 200, body: 'nada' } }, { reachable: false, error: 'server_unreachable' }, 'host=play.example.test&port=25565'],
    ['empty address: no request', '   ', {}, { reachable: false, host: '', error: 'empty_address', friendly_message: 'Dirección de servidor no especificada.' }, null],
  ])('%s', async (_name, address, answers, expected, query) => {
    const { deps, requests } = stubFetch(answers);
    const result = await pingServer(address, 'http://127.0.0.1:8787', 2_500, deps);
    expect(result).toMatchObject(expected);
    expect('port' in result).toBe(address.trim() !== '');
    expect(requests.map(({ url }) => new URL(url).search.slice(1))).toEqual(query === null ? [] : [query]);
  });

  it('gives up when the time limit runs out', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const deps: RequestDeps = {
      fetch: (_url, init) =>
        new Promise((_resolve, reject) => {
          signal = init.signal ?? undefined;
          signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
      now: () => NOW,
      warn: () => {},
    };
    const pending = pingServer('play.example.test', '', undefined, deps);
    await vi.advanceTimersByTimeAsync(2_499);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ reachable: false, error: 'server_unreachable', port: 25565 });
  });
});

// ---- views ----

async function render(element: React.ReactElement): Promise<HTMLElement> {
  return (await mount(element)).host;
}

describe('server-state pill', () => {
  const status = (fields: Record<string, unknown>, extra: Record<string, unknown> = {}): ServerStatus =>
    normaliseStatus({ servers: [{ id: 'quillon-cobble', key: 'cobble', name: 'Cobble', ...fields }], ...extra }, NOW)!;
  const cobble = builtInInstances()[0];

  it.each<[string, ServerStatus | null, InstanceRecord, string, string, string | null]>([
    ['no status yet', null, cobble, 'server-state-pill is-official', 'Instalación oficial QUILLON', null],
    ['online, 3 of 100', status({ online: true, players_online: 3 }), cobble, 'server-state-pill is-online', 'En línea', '3/100 jugadores'],
    ['maintenance with a reason', status({ maintenance: true, maintenance_reason: 'Migración' }), cobble, 'server-state-pill is-maintenance', 'Mantenimiento', 'Migración'],
    ['closed without a notice shows the label as tooltip', status({ online: false }), cobble, 'server-state-pill is-closed', 'Cerrado', 'Cerrado'],
    ['no matching server', status({ online: true }), builtInInstances()[1], 'server-state-pill is-official', 'Instalación oficial QUILLON', null],
    // The status could not be read: the built-in record claims neither closed nor open.
    ['status unread (built-in record)', builtInStatus(), cobble, 'server-state-pill is-unknown', 'Estado desconocido', 'Estado no disponible por ahora.'],
  ])('%s', async (_name, value, instance, className, label, tooltip) => {
    const pill = (await render(<ServerStatePill instance={instance} status={value} />)).firstElementChild!;
    expect(pill.className).toBe(className);
    expect(pill.textContent).toBe(label);
    expect(pill.getAttribute('title')).toBe(tooltip);
  });
});

describe('news content and footer', () => {
  it.each<[string, string, Array<[string, string]>]>([
    ['bold and code', 'Usa **/spawn** o `F3`', [['text', 'Usa '], ['bold', '/spawn'], ['text', ' o '], ['code', 'F3']]],
    ['unmatched marks stay text', 'a ** b ` c', [['text', 'a ** b ` c']]],
    ['an empty bold is no bold', '****', [['text', '****']]],
    ['HTML stays text', '<img src=x onerror=alert(1)>', [['text', '<img src=x onerror=alert(1)>']]],
  ])('%s', (_name, line, segments) => {
    expect(parseMarkup(line).map((segment) => [segment.kind, segment.text])).toEqual(segments);
  });

  it.each<[string, Partial<NewsItem>, string, string | undefined]>([
    ['a checked signature', { signature: 'abcdefghijklmnopq', signature_valid: true }, 'verified', 'Firma criptográfica verificada por Equipo QUILLON: abcdefghijkl...'],
    ['a signature nobody checked is not verified', { signature: 'abcdefghijklmnopq', author: 'Ana' }, 'author', undefined],
    ['a failed check', { signature: 'abc', signature_valid: false }, 'unverified', 'Firma criptográfica no válida o alterada'],
    ['no author', { author: '' }, 'author', undefined],
  ])('%s', (_name, fields, kind, tooltip) => {
    const line = signatureLine(fields);
    expect(line.kind).toBe(kind);
    if (tooltip) expect('tooltip' in line && line.tooltip).toBe(tooltip);
    if (line.kind === 'author') expect(line.text).toBe(fields.author || 'Equipo QUILLON');
  });
});

describe('news section', () => {
  const now = () => NOW;
  it('draws outside markup as text, counts the shown items, hides decided and expired ones, toggles each card', async () => {
    const store = memoryStore();
    store.setItem('quillon-notice-decision-v1:decidida', 'hidden');
    store.setItem('quillon-notice-decision-v1:otra', 'quizás');
    const news = [
      item('html', { content: '<img src=x onerror=alert(1)>\n**negrita** y `código`', pinned: true, target_scope: 'cobble' }),
      item('decidida'),
      item('vencida', { expires_at: '2026-01-01T00:00:00Z' }),
      item('otra', { target_scope: 'global', category: 'torneo' }),
    ];
    const el = await render(<NewsSection news={news} newsLoading={false} store={store} now={now} />);
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('[data-news="html"] .news-card__content')!.textContent).toBe('<img src=x onerror=alert(1)>negrita y código');
    expect(el.querySelector('[data-news="html"] strong')!.textContent).toBe('negrita');
    expect(el.querySelector('[data-news="html"] code')!.textContent).toBe('código');
    expect([...el.querySelectorAll('[data-news]')].map((card) => card.getAttribute('data-news'))).toEqual(['html', 'otra']);
    expect(el.querySelector('.news-section__count')!.textContent).toBe('2 publicaciones');
    expect(el.querySelector('[data-news="html"] .news-card__scope')!.textContent).toBe('Cobble Quillon');
    expect(el.querySelector('[data-news="otra"] .news-card__scope')).toBeNull();
    expect(el.querySelector('[data-news="otra"] .news-card__badge')!.textContent).toBe('torneo');
    const toggle = el.querySelector<HTMLButtonElement>('[data-news="html"] .news-card__toggle')!;
    expect([toggle.textContent, toggle.getAttribute('aria-expanded')]).toEqual(['Leer más', 'false']);
    act(() => toggle.click());
    expect([toggle.textContent, toggle.getAttribute('aria-expanded')]).toEqual(['Ver menos', 'true']);
    expect(el.querySelector('[data-news="otra"] .news-card__toggle')!.getAttribute('aria-expanded')).toBe('false');
  });

  it.each<[string, NewsItem[], boolean, string | null]>([
    ['one item', [item('a')], false, '1 publicación'],
    ['loading', [item('a')], true, 'Cargando...'],
    ['nothing to show', [item('a', { expires_at: 'mañana' })], false, null],
  ])('%s', async (_name, news, loading, count) => {
    const el = await render(<NewsSection news={news} newsLoading={loading} store={memoryStore()} now={now} />);
    expect(el.querySelector('.news-section__count')?.textContent ?? null).toBe(count);
  });
});

describe('news and status in the main state', () => {
  // A window whose interval and focus listener the test fires by hand.
  function fakeWindow() {
    const intervals = new Map<number, { run: () => void; ms: number }>();
    const focus = new Set<() => void>();
    let next = 1;
    const win = {
      setInterval: (run: () => void, ms: number) => {
        intervals.set(next, { run, ms });
        return next++;
      },
      clearInterval: (id: number) => void intervals.delete(id),
      addEventListener: (name: string, run: () => void) => name === 'focus' && focus.add(run),
      removeEventListener: (name: string, run: () => void) => name === 'focus' && focus.delete(run),
    };
    return { win: win as unknown as Window, intervals, focus };
  }

  async function settle() {
    for (let round = 0; round < 5; round += 1) await act(async () => new Promise((done) => setTimeout(done, 0)));
  }

  it('loads once at start and per back-end URL; refreshes with the list every 5 minutes and on focus unless hidden', async () => {
    const { useNewsAndStatus } = await import('../../src/status/useNewsAndStatus');
    const { deps, requests } = stubFetch({ '/v1/public/status': { status: 200, body: { servers: [{ id: 'quillon-cobble', key: 'cobble', online: true, players_online: 5 }] } } });
    const { win, intervals, focus } = fakeWindow();
    const doc = { hidden: false };
    const reloads: number[] = [];
    let list: InstanceRecord[] = builtInInstances();
    let seen: ReturnType<typeof useNewsAndStatus> | null = null;
    function Probe({ desktop, backendUrl, signInKey }: { desktop: boolean; backendUrl: string; signInKey: string }) {
      seen = useNewsAndStatus({
        desktop,
        backendUrl,
        signInKey,
        applyToList: (apply) => void (list = apply(list)),
        reloadInstances: () => void reloads.push(1),
        deps,
        win,
        doc,
      });
      return null;
    }
    let view: Awaited<ReturnType<typeof mount>> | null = null;
    const show = async (props: { desktop: boolean; backendUrl: string; signInKey: string }) => {
      if (view) await view.rerender(<Probe {...props} />);
      else view = await mount(<Probe {...props} />);
      await settle();
    };
    const paths = () => requests.map(({ url }) => new URL(url).pathname);

    // Outside the shell: the first load only.
    await show({ desktop: false, backendUrl: 'http://127.0.0.1:8787', signInKey: 'a' });
    expect(paths().sort()).toEqual(['/v1/news', '/v1/public/news', '/v1/public/status']);
    expect(intervals.size + focus.size).toBe(0);
    expect(seen!.news.map((news) => news.id)).toEqual(BUILT_IN_NEWS.map((news) => news.id));
    expect(seen!.serverStatus?.servers[0].players_online).toBe(5);
    expect(list[0].online_players).toBe(5);

    // Inside the shell: the timer and the focus listener, no new load for the same URL.
    requests.length = 0;
    await show({ desktop: true, backendUrl: 'http://127.0.0.1:8787', signInKey: 'a' });
    expect(paths()).toEqual([]);
    expect([...intervals.values()].map((entry) => entry.ms)).toEqual([300_000]);
    [...intervals.values()][0].run();
    await settle();
    expect([paths(), reloads.length]).toEqual([['/v1/public/status'], 1]);
    doc.hidden = true;
    [...focus][0]();
    await settle();
    expect(reloads.length).toBe(1);
    doc.hidden = false;

    // A new sign-in re-arms once; a new URL loads news and status again.
    await show({ desktop: true, backendUrl: 'http://127.0.0.1:8787', signInKey: 'b' });
    expect([intervals.size, focus.size]).toEqual([1, 1]);
    requests.length = 0;
    await show({ desktop: true, backendUrl: 'http://127.0.0.1:9999', signInKey: 'b' });
    expect(new Set(requests.map(({ url }) => new URL(url).origin))).toEqual(new Set(['http://127.0.0.1:9999']));
    expect(paths()).toContain('/v1/public/news');
    // No URL: no periodic refresh; unmounting removes everything.
    await show({ desktop: true, backendUrl: '', signInKey: 'b' });
    expect([intervals.size, focus.size]).toEqual([0, 0]);
    await show({ desktop: true, backendUrl: 'http://127.0.0.1:9999', signInKey: 'b' });
    view!.unmount();
    expect([intervals.size, focus.size]).toEqual([0, 0]);
  });
});
