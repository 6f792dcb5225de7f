// The store page: the community's catalogue by server, category, text and billing mode, with prices, and
// buttons that open the outside store's pages in the system browser. Text from the catalogue is shown as
// text only.
import { type ReactNode, useEffect, useMemo, useState } from 'react';
import { openExternal } from '../bridge/core';
import { formatDate, useLanguage } from '../i18n/language';
import { CheckIcon } from '../shell/icons';
import { type KeyValueStore, browserStore } from '../storage/store';
import { artwork } from '../theme/artwork';
import itemPictureList from '../../scripts/store-items.json?raw';
import {
  STORE_HOST,
  type StoreCatalogState,
  type StoreCategory,
  type StoreProduct,
  type StoreServer,
  type StoreTab,
  fetchStoreCatalog,
  readCachedCatalog,
} from './catalog';
import { type BillingMode, filterProducts, priceTexts, storeLinkFor, vanillaStoreOpen } from './rules';
import { BackIcon, BagIcon, ClockIcon, CrownIcon, KeyIcon, LayersIcon, OutsideLinkIcon, PartyIcon, ShieldIcon, SparklesIcon } from './storeIcons';
import './store.css';

export const STORE_REFRESH_MS = 600_000;

const TABS: ReadonlyArray<readonly [StoreTab, string]> = [
  ['cobble', 'COBBLE'],
  ['rpg', 'RPG'],
  ['vanilla', 'Vanilla'],
  ['red', 'Toda la red'],
];
const MODES: ReadonlyArray<readonly [BillingMode, string]> = [
  ['todas', 'Todas las modalidades'],
  ['permanente', 'Permanente'],
  ['mensual', 'Mensual (30 días)'],
];
const CATEGORIES: ReadonlyArray<readonly [StoreCategory, string]> = [
  ['rangos', 'Rangos'],
  ['pases', 'Pase de batalla'],
  ['kits', 'Kits y protecciones'],
  ['cosmeticos', 'Cosméticos'],
  ['llaves', 'Llaves'],
  ['otros', 'Otros productos'],
];
const ICONS: Record<string, (props: { size?: number }) => ReactNode> = {
  crown: CrownIcon,
  ticket: LayersIcon,
  key: KeyIcon,
  package: BagIcon,
  shield: ShieldIcon,
  sparkles: SparklesIcon,
  party: PartyIcon,
};
// The generated section picture shown as the header of a server tab, by category.
const COVER_SECTIONS: Record<StoreServer, Record<StoreCategory, string>> = {
  cobble: { rangos: 'rangos', pases: 'pase', kits: 'kits', cosmeticos: 'cosmeticos', llaves: 'llaves', otros: 'comunidad' },
  rpg: { rangos: 'rangos', pases: 'aventura', kits: 'kits', cosmeticos: 'cosmeticos', llaves: 'llaves', otros: 'comunidad' },
  vanilla: { rangos: 'rangos', pases: 'pase', kits: 'comodidades', cosmeticos: 'cosmeticos', llaves: 'regalos', otros: 'regalos' },
};
// Products with a picture of their own among the generated store pictures.
const PICTURED_ITEMS = new Set<string>((JSON.parse(itemPictureList) as { items: Array<{ id: string }> }).items.map((item) => item.id));

function coverOf(tab: StoreTab, category: StoreCategory, mode: BillingMode): string {
  if (tab === 'red') return artwork.header('quillon');
  const section = COVER_SECTIONS[tab][category];
  const monthly = section === 'rangos' && mode === 'mensual' ? 'rangos-mensuales' : section;
  return `/assets/img/tienda/secciones/${tab}-seccion-${monthly}.webp`;
}

const STATUS: Record<Exclude<StoreCatalogState['source'], 'unavailable'>, string> = {
  live: 'Catálogo actualizado desde Tebex',
  cache: 'Sin actualización: última copia guardada',
  loading: 'Consultando paquetes actuales en Tebex…',
};

function catalogDate(fetchedAt: string, language: string): string {
  try {
    return formatDate(new Date(fetchedAt), language, { dateStyle: 'medium', timeStyle: 'short' });
  } catch {
    return fetchedAt;
  }
}

function ItemPicture({ id }: { id: string }) {
  const [failed, setFailed] = useState(false);
  if (!PICTURED_ITEMS.has(id) || failed) return null;
  return <img className="store-card__picture" src={`/assets/tienda/${id}.png`} alt="" draggable={false} onError={() => setFailed(true)} />;
}

function ProductCard({ product, mode, onOpen }: { product: StoreProduct; mode: BillingMode; onOpen: (url: string) => void }) {
  const { price, label, monthly } = priceTexts(product, mode);
  const Icon = product.iconType ? ICONS[product.iconType] : undefined;
  return (
    <article className="store-card" data-product={product.id}>
      <header className="store-card__header">
        <span className="store-card__badge">{product.badge || product.serverLabel}</span>
        <span className="store-card__server">{product.serverLabel}</span>
      </header>
      <div className="store-card__art">
        <ItemPicture id={product.id} />
        {Icon && (
          <span className="store-card__icon">
            <Icon />
          </span>
        )}
      </div>
      <h3 className="store-card__name">{product.name}</h3>
      <p className="store-card__description">{product.description}</p>
      <div className="store-card__price">
        <strong>{price}</strong>
        <span className="store-card__billing">
          {label}
          {monthly !== null && (
            <>
              {' · '}
              {'Mensual:'} {monthly}
            </>
          )}
        </span>
      </div>
      <button type="button" className="page-button page-button--primary store-card__buy" aria-label={`Comprar ${product.name} en Tebex por ${price}`} onClick={() => onOpen(product.purchaseUrl)}>
        <BagIcon size={16} />
        <span>Comprar</span>
      </button>
    </article>
  );
}

export interface StorePageProps {
  backendUrl: string;
  onBack: () => void;
  store?: KeyValueStore;
  fetchCatalog?: typeof fetchStoreCatalog;
  openLink?: (url: string) => void;
}

export function StorePage({ backendUrl, onBack, store = browserStore(), fetchCatalog = fetchStoreCatalog, openLink = (url) => void openExternal(url) }: StorePageProps) {
  const [tab, setTab] = useState<StoreTab>('cobble');
  const [category, setCategory] = useState<StoreCategory>('rangos');
  const [search, setSearch] = useState('');
  const [mode, setMode] = useState<BillingMode>('todas');
  const [catalog, setCatalog] = useState<StoreCatalogState>({ products: [], source: 'loading' });
  const language = useLanguage();

  // At opening and on every change of the back-end setting: the stored copy at once, then the back-end, again
  // every ten minutes while the page stays open. A result that arrives after the page was left is dropped.
  useEffect(() => {
    let shown = true;
    const cached = readCachedCatalog(backendUrl, store);
    setCatalog(cached ? { products: cached.products, source: 'cache', fetchedAt: cached.fetched_at } : { products: [], source: 'loading' });
    const refresh = () => {
      void fetchCatalog(backendUrl, { store }).then((result) => {
        if (shown) setCatalog(result);
      });
    };
    refresh();
    const timer = setInterval(refresh, STORE_REFRESH_MS);
    return () => {
      shown = false;
      clearInterval(timer);
    };
  }, [backendUrl, store, fetchCatalog]);

  const shown = useMemo(() => filterProducts(catalog.products, { tab, category, search, mode }), [catalog.products, tab, category, search, mode]);
  const vanillaOpen = vanillaStoreOpen(catalog);
  const tabLink = storeLinkFor(tab, vanillaOpen);
  const openTabLink = () => {
    if (tabLink) openLink(tabLink);
  };
  const tabLabel = TABS.find(([value]) => value === tab)?.[1] ?? '';
  const statusText =
    catalog.source === 'unavailable' ? (catalog.message ?? `La tienda no está disponible. Visita ${STORE_HOST}.`) : STATUS[catalog.source];

  let emptyText = 'No se encontraron productos para los filtros seleccionados.';
  if (catalog.source === 'loading') emptyText = 'Consultando los paquetes actuales…';
  else if (catalog.products.length === 0) emptyText = 'El catálogo no está disponible en este momento. Puedes visitar la tienda oficial en Tebex.';

  return (
    <section className="store-page" data-page="store" aria-labelledby="page-title-store">
      <div className="page-toolbar">
        <button type="button" className="page-button" onClick={onBack}>
          <BackIcon />
          <span>Volver a Instancias</span>
        </button>
        {tab === 'vanilla' && !vanillaOpen ? (
          <button type="button" className="page-button" disabled title="La tienda de Vanilla Quillon abrirá próximamente en Tebex">
            <ClockIcon />
            <span>Tienda Vanilla: Próximamente</span>
          </button>
        ) : (
          <button type="button" className="page-button page-button--primary" onClick={openTabLink}>
            <OutsideLinkIcon />
            <span>{`Visitar Tebex (${STORE_HOST})`}</span>
          </button>
        )}
      </div>

      <header className="store-hero">
        <img className="store-hero__cover" src={coverOf(tab, category, mode)} alt="" draggable={false} />
        <div className="store-hero__shade" />
        <div className="store-hero__text">
          <p className="store-hero__badge">
            {tabLabel}
            {' / '}
            {'Tienda Oficial QUILLON'}
          </p>
          <h1 id="page-title-store" className="store-hero__title">
            Catálogo Oficial de Rangos y Recompensas
          </h1>
          <p className="store-hero__lead">
            Apoya el mantenimiento y desarrollo de la red. Consulta las modalidades y beneficios de cada paquete. El precio final, los impuestos y las condiciones de entrega se confirman en Tebex.
          </p>
          <ul className="store-hero__points">
            {['Precios y moneda de Tebex', 'Entrega automática vía Tebex', 'Modalidades según el paquete'].map((point) => (
              <li key={point}>
                <CheckIcon />
                <span>{point}</span>
              </li>
            ))}
          </ul>
        </div>
      </header>

      <p className="store-status" role="status" aria-live="polite">
        <span>{statusText}</span>
        {catalog.fetchedAt && (
          <>
            {' · '}
            <span>{catalogDate(catalog.fetchedAt, language)}</span>
          </>
        )}
      </p>

      <div className="store-controls">
        <div className="store-tabs" role="group" aria-label="Servidores">
          {TABS.map(([value, label]) => (
            <button key={value} type="button" className="page-chip" aria-pressed={tab === value} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
        <input
          className="page-search store-search"
          type="search"
          value={search}
          placeholder="Buscar rangos, llaves, pases, cosméticos..."
          aria-label="Buscar rangos, llaves, pases, cosméticos..."
          onChange={(event) => setSearch(event.target.value)}
        />
        <div className="store-modes" role="group" aria-labelledby="store-modes-label">
          <span id="store-modes-label">Rangos:</span>
          {MODES.map(([value, label]) => (
            <button key={value} type="button" className="page-chip" aria-pressed={mode === value} onClick={() => setMode(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>

      <div className="store-categories" role="group" aria-label="Categorías">
        {CATEGORIES.map(([value, label]) => (
          <button key={value} type="button" className="page-chip" aria-pressed={category === value} onClick={() => setCategory(value)}>
            {label}
          </button>
        ))}
      </div>

      {shown.length > 0 ? (
        <div className="store-grid">
          {shown.map((product) => (
            <ProductCard key={product.id} product={product} mode={mode} onOpen={openLink} />
          ))}
        </div>
      ) : (
        <div className="page-empty store-empty">
          <p>{emptyText}</p>
          {catalog.products.length > 0 && (
            <button
              type="button"
              className="page-button"
              onClick={() => {
                setCategory('rangos');
                setSearch('');
              }}
            >
              Restablecer filtros
            </button>
          )}
        </div>
      )}

      <p className="page-footer store-footer">
        {'Las compras en la red QUILLON se procesan de forma segura a través de la plataforma oficial Tebex en'}{' '}
        <a
          href={tabLink ?? undefined}
          aria-disabled={tabLink ? undefined : 'true'}
          onClick={(event) => {
            event.preventDefault();
            openTabLink();
          }}
        >
          {STORE_HOST}
        </a>
        {'. Para cualquier consulta o asistencia con tu entrega, contacta a nuestro equipo en el soporte oficial.'}
      </p>
    </section>
  );
}
