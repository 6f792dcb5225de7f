// The community's store catalogue: published by the back-end, checked whole, kept in local storage for a day,
// and the outside store's fixed addresses. The interface sells nothing: every purchase happens on the store's
// own pages, opened in the system browser.
import { type KeyValueStore, isPlainObject, parseJson, readText, storeCatalogKey, writeTextQuietly } from '../storage/store';

// The community's store, on the store platform's hosts the page's policy already lists.
export const STORE_ORIGIN = 'https://quillon.tebex.io';
export const STORE_HOST = new URL(STORE_ORIGIN).host;

export type StoreServer = 'cobble' | 'rpg' | 'vanilla';
export type StoreTab = StoreServer | 'red';

// A category page of the store per server tab, and a store link per server (the vanilla one not open yet).
export const STORE_CATEGORY_LINKS: Readonly<Record<StoreTab, string>> = {
  cobble: `${STORE_ORIGIN}/category/cobble-rangos`,
  rpg: `${STORE_ORIGIN}/category/rpg-rangos`,
  vanilla: `${STORE_ORIGIN}/category/vanilla-rangos`,
  red: `${STORE_ORIGIN}/category/comunidad`,
};
export const STORE_SERVER_LINKS: Readonly<Record<StoreServer, string>> = {
  cobble: STORE_ORIGIN,
  rpg: STORE_ORIGIN,
  vanilla: '',
};

export const STORE_CATEGORIES = ['rangos', 'pases', 'llaves', 'kits', 'cosmeticos', 'otros'] as const;
export type StoreCategory = (typeof STORE_CATEGORIES)[number];

export interface StoreProduct {
  id: string;
  name: string;
  description: string;
  serverLabel: string;
  category: StoreCategory;
  purchaseUrl: string;
  currency: string;
  priceMonthly?: number;
  pricePermanent?: number;
  priceFixed?: number;
  badge?: string;
  iconType?: string;
  isRank?: boolean;
  billing?: string;
}

export interface StoreCatalog {
  fetched_at: string;
  products: StoreProduct[];
  stale?: boolean;
}

export type StoreSource = 'live' | 'cache' | 'loading' | 'unavailable';

export interface StoreCatalogState {
  products: StoreProduct[];
  source: StoreSource;
  message?: string;
  fetchedAt?: string;
}

export const CATALOG_MAX_AGE_MS = 86_400_000;
export const CATALOG_TIMEOUT_MS = 12_000;
export const NOT_CONNECTED_TEXT = `La tienda aún no está conectada a Tebex. Puedes consultar los paquetes actuales en ${STORE_HOST}.`;
export const NOT_UPDATED_TEXT = `No se pudo actualizar el catálogo de Tebex. Visita ${STORE_HOST} o vuelve a intentarlo más tarde.`;

const PURCHASE_URL = new RegExp(`^${STORE_ORIGIN.replace(/[.]/g, '\\.')}/package/[0-9]+$`);
const isText = (value: unknown): value is string => typeof value === 'string';
const usablePrice = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

function isValidProduct(product: unknown): product is StoreProduct {
  if (!isPlainObject(product)) return false;
  const { id, name, description, serverLabel, category, purchaseUrl, currency } = product;
  return (
    isText(id) &&
    isText(name) &&
    isText(description) &&
    isText(serverLabel) &&
    (STORE_CATEGORIES as readonly unknown[]).includes(category) &&
    isText(purchaseUrl) &&
    PURCHASE_URL.test(purchaseUrl) &&
    isText(currency) &&
    /^[A-Z]{3}$/.test(currency) &&
    [product.priceMonthly, product.pricePermanent, product.priceFixed].some(usablePrice)
  );
}

// All or nothing: one bad product makes the whole catalogue invalid.
export function isValidCatalog(value: unknown): value is StoreCatalog {
  return (
    isPlainObject(value) &&
    isText(value.fetched_at) &&
    !Number.isNaN(Date.parse(value.fetched_at)) &&
    Array.isArray(value.products) &&
    value.products.every(isValidProduct)
  );
}

const isYoung = (catalog: StoreCatalog, now: number) => now - Date.parse(catalog.fetched_at) < CATALOG_MAX_AGE_MS;

// The stored catalogue for this back-end setting, when it is valid and less than a day old.
export function readCachedCatalog(backendUrl: string, store: KeyValueStore, now = Date.now()): StoreCatalog | null {
  const text = readText(store, storeCatalogKey(backendUrl));
  const catalog = text === null ? null : parseJson(text);
  return isValidCatalog(catalog) && isYoung(catalog, now) ? catalog : null;
}

export interface CatalogDeps {
  store: KeyValueStore;
  fetch?: typeof fetch;
  now?: () => number;
}

const fromCache = (catalog: StoreCatalog): StoreCatalogState => ({ products: catalog.products, source: 'cache', fetchedAt: catalog.fetched_at });

// The catalogue from the back-end, the stored copy when that fails, or the reason the store is unavailable.
// Never fails.
export async function fetchStoreCatalog(backendUrl: string, { store, fetch: fetchFn = fetch, now = Date.now }: CatalogDeps): Promise<StoreCatalogState> {
  const cached = readCachedCatalog(backendUrl, store, now());
  const failed = (): StoreCatalogState => (cached ? fromCache(cached) : { products: [], source: 'unavailable', message: NOT_UPDATED_TEXT });
  const base = backendUrl.endsWith('/') ? backendUrl.slice(0, -1) : backendUrl;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CATALOG_TIMEOUT_MS);
  try {
    const response = await fetchFn(`${base}/v1/store/catalog`, { cache: 'no-store', signal: controller.signal });
    if (!response.ok) {
      const body: unknown = await response.json().catch(() => ({}));
      if (isPlainObject(body) && body.code === 'tebex_not_configured') return { products: [], source: 'unavailable', message: NOT_CONNECTED_TEXT };
      return failed();
    }
    const catalog: unknown = await response.json();
    if (!isValidCatalog(catalog) || !isYoung(catalog, now())) return failed();
    writeTextQuietly(store, storeCatalogKey(backendUrl), JSON.stringify(catalog));
    return { products: catalog.products, source: catalog.stale === true ? 'cache' : 'live', fetchedAt: catalog.fetched_at };
  } catch {
    return failed();
  } finally {
    clearTimeout(timer);
  }
}
