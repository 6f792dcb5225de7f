// What the store page shows of the catalogue: the filters, the vanilla store test, the price texts and the
// links to the outside store.
import {
  STORE_CATEGORY_LINKS,
  STORE_ORIGIN,
  STORE_SERVER_LINKS,
  type StoreCatalogState,
  type StoreCategory,
  type StoreProduct,
  type StoreTab,
} from './catalog';

export type BillingMode = 'todas' | 'permanente' | 'mensual';

export interface StoreFilters {
  tab: StoreTab;
  category: StoreCategory;
  search: string;
  mode: BillingMode;
}

const hasPrice = (value: number | undefined): value is number => typeof value === 'number' && Number.isFinite(value);

function matchesServer(product: StoreProduct, tab: StoreTab): boolean {
  const label = product.serverLabel.toLowerCase();
  if (tab === 'red') return label.includes('toda la red') || label.includes('evento global');
  return label.includes(tab);
}

function matchesText(product: StoreProduct, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return [product.name, product.description, product.serverLabel].some((text) => text.toLowerCase().includes(needle));
}

function matchesBilling(product: StoreProduct, mode: BillingMode): boolean {
  if (product.isRank !== true || mode === 'todas') return true;
  if (product.billing) return product.billing === mode || product.billing === 'fixed' || product.billing === 'subscription';
  return mode === 'mensual' ? hasPrice(product.priceMonthly) : hasPrice(product.pricePermanent);
}

// The products shown, in catalogue order.
export function filterProducts(products: readonly StoreProduct[], filters: StoreFilters): StoreProduct[] {
  return products.filter(
    (product) =>
      matchesServer(product, filters.tab) &&
      product.category === filters.category &&
      matchesText(product, filters.search) &&
      matchesBilling(product, filters.mode),
  );
}

// Products of the vanilla server's catalogue whose ids do not say so.
const MORE_VANILLA_IDS = ['rango-colono', 'rango-fundador'];

export function isVanillaProduct(product: StoreProduct): boolean {
  return product.id.startsWith('vanilla-') || product.serverLabel.toLowerCase().includes('vanilla') || MORE_VANILLA_IDS.includes(product.id);
}

export function vanillaStoreOpen(state: StoreCatalogState): boolean {
  return STORE_SERVER_LINKS.vanilla !== '' || (state.source !== 'unavailable' && state.products.some(isVanillaProduct));
}

function money(amount: number, currency: string): string {
  return new Intl.NumberFormat('en-US', { style: 'currency', currency: currency || 'USD' }).format(amount);
}

export interface PriceTexts {
  price: string;
  label: string;
  // The monthly price appended to the label in the mode "todas", in the product's own currency.
  monthly: string | null;
}

export function priceTexts(product: StoreProduct, mode: BillingMode): PriceTexts {
  let amount: number | undefined;
  if (hasPrice(product.priceFixed)) amount = product.priceFixed;
  else amount = (mode === 'mensual' ? product.priceMonthly : product.pricePermanent) ?? product.priceMonthly;
  const price = hasPrice(amount) ? money(amount, product.currency) : 'Consultar precio';
  let label: string;
  if (product.billing === 'subscription') label = 'Suscripción · consulta el periodo en Tebex';
  else if (hasPrice(product.priceFixed)) label = 'Precio del paquete';
  else if (hasPrice(product.pricePermanent) && mode !== 'mensual') label = 'Pago único · Permanente';
  else label = '30 días · Renovable';
  const both = hasPrice(product.pricePermanent) && hasPrice(product.priceMonthly);
  const monthly = mode === 'todas' && both ? money(product.priceMonthly as number, product.currency) : null;
  return { price, label, monthly };
}

// A built-in link counts only as a category page of the store: its origin, a path "/category/<something>",
// no user, password, query or fragment.
export function isStoreCategoryPage(link: string): boolean {
  if (!link || link.includes('?') || link.includes('#')) return false;
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return false;
  }
  return url.origin === STORE_ORIGIN && /^\/category\/.+/.test(url.pathname) && !url.username && !url.password;
}

// The link the toolbar and the footer open on a tab, or null on the vanilla tab while its store is closed.
export function storeLinkFor(tab: StoreTab, vanillaOpen: boolean): string | null {
  if (tab === 'vanilla' && !vanillaOpen) return null;
  if (isStoreCategoryPage(STORE_CATEGORY_LINKS[tab])) return STORE_CATEGORY_LINKS[tab];
  if (tab !== 'red' && isStoreCategoryPage(STORE_SERVER_LINKS[tab])) return STORE_SERVER_LINKS[tab];
  return STORE_ORIGIN;
}
