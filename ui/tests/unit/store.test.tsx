// @vitest-environment jsdom
// The store page: the catalogue checked whole and cached for a day, the fetch and its failures, the filters,
// prices and links, and the page itself with a stubbed catalogue and a fake clock.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CATALOG_TIMEOUT_MS,
  NOT_CONNECTED_TEXT,
  NOT_UPDATED_TEXT,
  STORE_CATEGORY_LINKS,
  STORE_ORIGIN,
  type StoreCatalog,
  type StoreCatalogState,
  type StoreProduct,
  fetchStoreCatalog,
  isValidCatalog,
  readCachedCatalog,
} from '../../src/store/catalog';
import { type BillingMode, type StoreFilters, filterProducts, isStoreCategoryPage, priceTexts, storeLinkFor, vanillaStoreOpen } from '../../src/store/rules';
import { STORE_REFRESH_MS, StorePage } from '../../src/store/StorePage';
import { memoryStore, storeCatalogKey } from '../../src/storage/store';
import { type FakeReply, fakeFetch, settledAtLimit } from './fakeFetch';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = Date.parse('2026-12-13T20:00:00Z');
const hoursAgo = (hours: number) => new Date(NOW - hours * 3_600_000).toISOString();

function product(overrides: Partial<StoreProduct> = {}): StoreProduct {
  return {
    id: 'cobble-rango-maestro',
    name: 'Maestro',
    description: 'Acceso a /kit maestro.\nPrefijo en el chat.',
    serverLabel: 'COBBLE Quillon',
    category: 'rangos',
    purchaseUrl: `${STORE_ORIGIN}/package/5501`,
    currency: 'USD',
    pricePermanent: 9.99,
    isRank: true,
    ...overrides,
  };
}

const catalog = (products: StoreProduct[], extra: Partial<StoreCatalog> = {}): StoreCatalog => ({ fetched_at: hoursAgo(1), products, ...extra });

describe('catalogue validity', () => {
  const withProduct = (overrides: Record<string, unknown>) => catalog([product(), { ...product({ id: 'second' }), ...overrides } as StoreProduct]);
  it.each<[string, unknown, boolean]>([
    ['a good catalogue', catalog([product(), product({ id: 'b', priceFixed: 0, pricePermanent: undefined })]), true],
    ['an empty product list', catalog([]), true],
    ['one product without a server label', withProduct({ serverLabel: undefined }), false],
    ['one product in an unknown category', withProduct({ category: 'ofertas' }), false],
    ['a purchase address with a query', withProduct({ purchaseUrl: `${STORE_ORIGIN}/package/5501?ref=x` }), false],
    ['a purchase address with a fragment', withProduct({ purchaseUrl: `${STORE_ORIGIN}/package/5501#top` }), false],
    ['a purchase address on another store', withProduct({ purchaseUrl: 'https://otra.tebex.io/package/5501' }), false],
    ['a package that is not a number', withProduct({ purchaseUrl: `${STORE_ORIGIN}/package/55a1` }), false],
    ['a currency in lower case', withProduct({ currency: 'usd' }), false],
    ['no usable price', withProduct({ pricePermanent: -1, priceMonthly: Number.NaN, priceFixed: '4.99' }), false],
    ['an infinite price only', withProduct({ pricePermanent: Number.POSITIVE_INFINITY }), false],
    ['an unreadable date', { fetched_at: 'ayer', products: [product()] }, false],
    ['products not a list', { fetched_at: hoursAgo(1), products: { 0: product() } }, false],
  ])('%s', (_name, value, valid) => {
    expect(isValidCatalog(value)).toBe(valid);
  });

  it.each([
    ['23 hours old', 23, true],
    ['25 hours old', 25, false],
  ])('a stored catalogue %s', (_name, hours, kept) => {
    const store = memoryStore();
    store.setItem(storeCatalogKey('https://api.example.test/'), JSON.stringify(catalog([product()], { fetched_at: hoursAgo(hours) })));
    expect(readCachedCatalog('https://api.example.test/', store, NOW) !== null).toBe(kept);
    // The key is the setting exactly as held.
    expect(readCachedCatalog('https://api.example.test', store, NOW)).toBeNull();
  });
});

describe('fetchStoreCatalog', () => {
  const backend = 'https://api.example.test/';
  const withCache = () => {
    const store = memoryStore();
    store.setItem(storeCatalogKey(backend), JSON.stringify(catalog([product({ name: 'Guardado' })], { fetched_at: hoursAgo(2) })));
    return store;
  };
  const names = (state: StoreCatalogState) => state.products.map((entry) => entry.name);

  it('a good reply is shown live and stored under the setting as held; the web view cache is bypassed', async () => {
    const store = memoryStore();
    const { fn, calls } = fakeFetch({ body: catalog([product()]) });
    const state = await fetchStoreCatalog(backend, { store, fetch: fn, now: () => NOW });
    expect(state).toEqual({ products: [product()], source: 'live', fetchedAt: hoursAgo(1) });
    expect(calls[0][0]).toBe('https://api.example.test/v1/store/catalog');
    expect(calls[0][1]?.cache).toBe('no-store');
    expect(JSON.parse(store.getItem(storeCatalogKey(backend))!)).toEqual(catalog([product()]));
  });

  it('a reply marked stale is shown as the saved copy', async () => {
    const { fn } = fakeFetch({ body: catalog([product()], { stale: true }) });
    expect((await fetchStoreCatalog(backend, { store: memoryStore(), fetch: fn, now: () => NOW })).source).toBe('cache');
  });

  it('"tebex_not_configured" says the store is not connected, even with a stored copy', async () => {
    const { fn } = fakeFetch({ status: 503, body: { code: 'tebex_not_configured' } });
    const state = await fetchStoreCatalog(backend, { store: withCache(), fetch: fn, now: () => NOW });
    expect(state).toEqual({ products: [], source: 'unavailable', message: NOT_CONNECTED_TEXT });
    expect(NOT_CONNECTED_TEXT).toBe('La tienda aún no está conectada a Tebex. Puedes consultar los paquetes actuales en quillon.tebex.io.');
  });

  it.each<[string, FakeReply | 'network']>([
    ['another failing status', { status: 500, body: { code: 'boom' } }],
    ['a failing status with an unreadable body', { status: 502, unreadable: true }],
    ['no connection', 'network'],
    ['a catalogue with one bad product', { body: catalog([product(), product({ currency: 'EURO' })]) }],
    ['a catalogue 25 hours old', { body: catalog([product()], { fetched_at: hoursAgo(25) }) }],
    ['a reply that is not JSON', { unreadable: true }],
  ])('%s: the stored copy, else unavailable', async (_name, reply) => {
    const cachedState = await fetchStoreCatalog(backend, { store: withCache(), fetch: fakeFetch(reply).fn, now: () => NOW });
    expect([cachedState.source, names(cachedState), cachedState.fetchedAt]).toEqual(['cache', ['Guardado'], hoursAgo(2)]);
    const bare = await fetchStoreCatalog(backend, { store: memoryStore(), fetch: fakeFetch(reply).fn, now: () => NOW });
    expect(bare).toEqual({ products: [], source: 'unavailable', message: NOT_UPDATED_TEXT });
  });

  it('gives up after 12 seconds', async () => {
    expect(await settledAtLimit(vi, CATALOG_TIMEOUT_MS, () => fetchStoreCatalog(backend, { store: memoryStore(), fetch: fakeFetch('hang').fn, now: () => NOW }))).toEqual({ products: [], source: 'unavailable', message: NOT_UPDATED_TEXT });
  });
});

describe('filters, prices and links', () => {
  const filters = (overrides: Partial<StoreFilters>): StoreFilters => ({ tab: 'cobble', category: 'rangos', search: '', mode: 'todas', ...overrides });
  const permanentOnly = product({ id: 'perm' });
  const monthlyOnly = product({ id: 'month', pricePermanent: undefined, priceMonthly: 3.5 });
  const both = product({ id: 'both', priceMonthly: 4.99 });
  const subscription = product({ id: 'sub', billing: 'subscription', pricePermanent: undefined, priceMonthly: 2 });
  const permanentBilling = product({ id: 'perm-billing', billing: 'permanente', priceMonthly: 1 });
  const kit = product({ id: 'kit', isRank: false, category: 'rangos', pricePermanent: undefined, priceFixed: 5 });
  const network = product({ id: 'red', serverLabel: 'Toda la red' });
  const globalEvent = product({ id: 'evento', serverLabel: 'Evento global · todos los servidores' });
  const rpg = product({ id: 'rpg', serverLabel: 'RPG Quillon' });
  const all = [permanentOnly, monthlyOnly, both, subscription, permanentBilling, kit, network, globalEvent, rpg];

  it.each<[string, Partial<StoreFilters>, string[]]>([
    ['"todas" shows every cobble rank', {}, ['perm', 'month', 'both', 'sub', 'perm-billing', 'kit']],
    ['"mensual" hides a permanent-only rank', { mode: 'mensual' }, ['month', 'both', 'sub', 'kit']],
    ['"permanente" hides a monthly-only rank', { mode: 'permanente' }, ['perm', 'both', 'sub', 'perm-billing', 'kit']],
    ['the "red" tab: the whole network and global events', { tab: 'red' }, ['red', 'evento']],
    ['the "rpg" tab', { tab: 'rpg' }, ['rpg']],
    ['another category', { category: 'llaves' }, []],
    ['text in the description, any case', { search: '  PREFIJO ' }, ['perm', 'month', 'both', 'sub', 'perm-billing', 'kit']],
    ['text found nowhere', { search: 'dragón' }, []],
  ])('%s', (_name, overrides, ids) => {
    expect(filterProducts(all, filters(overrides)).map((entry) => entry.id)).toEqual(ids);
  });

  it.each<[string, StoreProduct, BillingMode, string, string, string | null]>([
    ['permanent only in "todas"', permanentOnly, 'todas', '$9.99', 'Pago único · Permanente', null],
    ['permanent only in "mensual"', permanentOnly, 'mensual', 'Consultar precio', '30 días · Renovable', null],
    ['both prices in "todas"', both, 'todas', '$9.99', 'Pago único · Permanente', '$4.99'],
    ['both prices in "mensual"', both, 'mensual', '$4.99', '30 días · Renovable', null],
    ['both prices in euros: the monthly price in euros too', product({ currency: 'EUR', priceMonthly: 4.5 }), 'todas', '€9.99', 'Pago único · Permanente', '€4.50'],
    ['a fixed price', kit, 'todas', '$5.00', 'Precio del paquete', null],
    ['a subscription', subscription, 'permanente', '$2.00', 'Suscripción · consulta el periodo en Tebex', null],
    ['monthly only', monthlyOnly, 'todas', '$3.50', '30 días · Renovable', null],
    ['a price of 0', product({ pricePermanent: 0 }), 'todas', '$0.00', 'Pago único · Permanente', null],
  ])('price: %s', (_name, entry, mode, price, label, monthly) => {
    expect(priceTexts(entry, mode)).toEqual({ price, label, monthly });
  });

  it.each([
    [`${STORE_ORIGIN}/category/cobble-rangos`, true],
    [`${STORE_ORIGIN}/category/`, false],
    [`${STORE_ORIGIN}/category/x?utm=1`, false],
    [`${STORE_ORIGIN}/category/x#arriba`, false],
    ['https://usuario:clave@quillon.tebex.io/category/x', false],
    ['https://otra.tebex.io/category/x', false],
    [`${STORE_ORIGIN}/package/1`, false],
    ['', false],
  ])('category page %s: %s', (link, valid) => {
    expect(isStoreCategoryPage(link)).toBe(valid);
  });

  it('the tab links: category pages, nothing on a closed vanilla tab, opened by a vanilla product', () => {
    expect(storeLinkFor('red', false)).toBe(STORE_CATEGORY_LINKS.red);
    expect(storeLinkFor('vanilla', false)).toBeNull();
    expect(storeLinkFor('vanilla', true)).toBe(STORE_CATEGORY_LINKS.vanilla);
    const vanilla = product({ id: 'vanilla-rango-colono', serverLabel: 'Vanilla Quillon' });
    expect(vanillaStoreOpen({ products: [product()], source: 'live' })).toBe(false);
    expect(vanillaStoreOpen({ products: [vanilla], source: 'live' })).toBe(true);
    expect(vanillaStoreOpen({ products: [product({ serverLabel: 'VANILLA y más' })], source: 'cache' })).toBe(true);
    expect(vanillaStoreOpen({ products: [vanilla], source: 'unavailable' })).toBe(false);
  });
});

// ---- the page ----

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  vi.useRealTimers();
});

interface Deferred {
  backend: string;
  resolve: (state: StoreCatalogState) => void;
}

function renderPage(backendUrl = 'https://api.example.test', store = memoryStore()) {
  const requests: Deferred[] = [];
  const opened: string[] = [];
  const fetchCatalog = (backend: string) => new Promise<StoreCatalogState>((resolve) => requests.push({ backend, resolve }));
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  const draw = (backend: string) =>
    act(() => root!.render(<StorePage backendUrl={backend} onBack={() => {}} store={store} fetchCatalog={fetchCatalog} openLink={(url) => opened.push(url)} />));
  draw(backendUrl);
  return { view: host, requests, opened, draw };
}

const answer = async (request: Deferred, state: StoreCatalogState) => {
  await act(async () => request.resolve(state));
};
const text = (view: HTMLElement, selector: string) => view.querySelector(selector)?.textContent ?? null;
const button = (view: HTMLElement, label: string) => [...view.querySelectorAll('button')].find((element) => element.textContent === label) ?? null;
const click = (element: Element | null) => act(() => (element as HTMLElement).click());
const cardIds = (view: HTMLElement) => [...view.querySelectorAll('[data-product]')].map((card) => card.getAttribute('data-product'));

function type(view: HTMLElement, value: string) {
  const input = view.querySelector('input[type="search"]') as HTMLInputElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('store page', () => {
  it('starts loading, then shows a stale reply as the saved copy with its date', async () => {
    const { view, requests } = renderPage();
    expect(text(view, '.store-status')).toBe('Consultando paquetes actuales en Tebex…');
    expect(text(view, '.store-empty p')).toBe('Consultando los paquetes actuales…');
    await answer(requests[0], { products: [product()], source: 'cache', fetchedAt: '2026-12-13T18:30:00Z' });
    expect(text(view, '.store-status')).toMatch(/^Sin actualización: última copia guardada · 13 dic\. 2026/);
    expect(cardIds(view)).toEqual(['cobble-rango-maestro']);
  });

  it('opens with a stored copy less than a day old, and ignores one 25 hours old', () => {
    const store = memoryStore();
    store.setItem(storeCatalogKey('https://api.example.test'), JSON.stringify(catalog([product()], { fetched_at: new Date(Date.now() - 25 * 3_600_000).toISOString() })));
    expect(text(renderPage('https://api.example.test', store).view, '.store-status')).toBe('Consultando paquetes actuales en Tebex…');
    act(() => root?.unmount());
    store.setItem(storeCatalogKey('https://api.example.test'), JSON.stringify(catalog([product()], { fetched_at: new Date(Date.now() - 3_600_000).toISOString() })));
    const { view } = renderPage('https://api.example.test', store);
    expect(text(view, '.store-status')).toMatch(/^Sin actualización: última copia guardada · /);
    expect(cardIds(view)).toEqual(['cobble-rango-maestro']);
  });

  it('a card: text kept as text with its line breaks, both prices, and the buy button opening the package', async () => {
    const { view, requests, opened } = renderPage();
    const entry = product({ description: '<b>Kit</b> diario\nPrefijo', priceMonthly: 4.99, badge: 'Popular', iconType: 'crown' });
    await answer(requests[0], { products: [entry], source: 'live', fetchedAt: hoursAgo(1) });
    expect(view.querySelector('.store-card__description b')).toBeNull();
    expect(text(view, '.store-card__description')).toBe('<b>Kit</b> diario\nPrefijo');
    expect(text(view, '.store-card__badge')).toBe('Popular');
    expect(text(view, '.store-card__billing')).toBe('Pago único · Permanente · Mensual: $4.99');
    const buy = view.querySelector('.store-card__buy')!;
    expect(buy.getAttribute('aria-label')).toBe('Comprar Maestro en Tebex por $9.99');
    click(buy);
    expect(opened).toEqual([`${STORE_ORIGIN}/package/5501`]);
    // A listed item shows its generated picture beside the icon, and hides it when it fails to load.
    expect(view.querySelector('.store-card__icon svg')).not.toBeNull();
    const picture = view.querySelector('.store-card__picture')!;
    expect(picture.getAttribute('src')).toBe('/assets/tienda/cobble-rango-maestro.png');
    act(() => picture.dispatchEvent(new Event('error')));
    expect(view.querySelector('.store-card__picture')).toBeNull();
  });

  it('an item the launcher has no picture for shows only its icon', async () => {
    const { view, requests } = renderPage();
    await answer(requests[0], { products: [product({ id: 'cobble-rango-nuevo', iconType: 'shield' })], source: 'live', fetchedAt: hoursAgo(1) });
    expect(view.querySelector('.store-card__picture')).toBeNull();
    expect(view.querySelector('.store-card__icon svg')).not.toBeNull();
  });

  it('the vanilla tab is closed until a catalogue with a vanilla product arrives at the ten-minute refresh', async () => {
    vi.useFakeTimers();
    const { view, requests, opened } = renderPage();
    await answer(requests[0], { products: [product()], source: 'live', fetchedAt: hoursAgo(1) });
    click(button(view, 'Vanilla'));
    const closed = button(view, 'Tienda Vanilla: Próximamente') as HTMLButtonElement;
    expect(closed.disabled).toBe(true);
    expect(closed.title).toBe('La tienda de Vanilla Quillon abrirá próximamente en Tebex');
    click(view.querySelector('.store-footer a'));
    expect(opened).toEqual([]);

    act(() => vi.advanceTimersByTime(STORE_REFRESH_MS - 1));
    expect(requests).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(requests).toHaveLength(2);
    await answer(requests[1], { products: [product(), product({ id: 'vanilla-rango-colono', serverLabel: 'Vanilla Quillon' })], source: 'live', fetchedAt: hoursAgo(0) });
    click(button(view, 'Visitar Tebex (quillon.tebex.io)'));
    click(view.querySelector('.store-footer a'));
    expect(opened).toEqual([STORE_CATEGORY_LINKS.vanilla, STORE_CATEGORY_LINKS.vanilla]);
    expect(cardIds(view)).toEqual(['vanilla-rango-colono']);
  });

  it('"Restablecer filtros" returns to "rangos" and clears the search; the tab and mode stay', async () => {
    const { view, requests } = renderPage();
    const key = product({ id: 'cobble-llave-rara', name: 'Llave rara', category: 'llaves', isRank: false, description: 'Una llave.' });
    await answer(requests[0], { products: [product(), key], source: 'live', fetchedAt: hoursAgo(1) });
    click(button(view, 'Mensual (30 días)'));
    click(button(view, 'Llaves'));
    type(view, 'maestro');
    expect(cardIds(view)).toEqual([]);
    expect(text(view, '.store-empty p')).toBe('No se encontraron productos para los filtros seleccionados.');
    click(button(view, 'Restablecer filtros'));
    expect((view.querySelector('input[type="search"]') as HTMLInputElement).value).toBe('');
    expect(button(view, 'Rangos')!.getAttribute('aria-pressed')).toBe('true');
    expect(button(view, 'Mensual (30 días)')!.getAttribute('aria-pressed')).toBe('true');
    // "mensual" hides the permanent-only rank.
    expect(cardIds(view)).toEqual([]);
    click(button(view, 'Todas las modalidades'));
    expect(cardIds(view)).toEqual(['cobble-rango-maestro']);
  });

  it('without a catalogue: the message in the status line, no reset button', async () => {
    const { view, requests } = renderPage();
    await answer(requests[0], { products: [], source: 'unavailable', message: NOT_UPDATED_TEXT });
    expect(text(view, '.store-status')).toBe(NOT_UPDATED_TEXT);
    expect(text(view, '.store-empty p')).toBe('El catálogo no está disponible en este momento. Puedes visitar la tienda oficial en Tebex.');
    expect(button(view, 'Restablecer filtros')).toBeNull();
  });

  it('a result for a back-end setting left behind is dropped; leaving the page stops the refresh', async () => {
    vi.useFakeTimers();
    const { view, requests, draw } = renderPage('https://a.example.test');
    draw('https://b.example.test');
    expect(requests.map((request) => request.backend)).toEqual(['https://a.example.test', 'https://b.example.test']);
    await answer(requests[1], { products: [product({ id: 'de-b' })], source: 'live', fetchedAt: hoursAgo(0) });
    await answer(requests[0], { products: [product({ id: 'de-a' })], source: 'live', fetchedAt: hoursAgo(0) });
    expect(cardIds(view)).toEqual(['de-b']);
    act(() => root?.unmount());
    root = null;
    act(() => vi.advanceTimersByTime(STORE_REFRESH_MS * 2));
    expect(requests).toHaveLength(2);
  });
});
