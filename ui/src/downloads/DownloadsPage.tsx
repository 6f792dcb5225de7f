// The downloads page: one card per official edition with filters by kind, server and text, the date of the
// web site's catalogue, and, inside the desktop shell, the removal of an installed edition. Text from the
// catalogue is shown as text only.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { openExternal } from '../bridge/core';
import { say, sentence, useLanguage } from '../i18n/language';
import { CheckIcon, DownloadIcon, Icon } from '../shell/icons';
import { failureText } from '../storage/corePort';
import { BackIcon, ClockIcon, OutsideLinkIcon, SparklesIcon } from '../store/storeIcons';
import { fetchDownloadCatalog } from './catalog';
import {
  COMMUNITY_SITE,
  DOWNLOADS_PAGE_TEXT,
  DOWNLOADS_PAGE_URL,
  type DownloadCatalog,
  type DownloadEntry,
  NO_FILTERS,
  builtInCatalog,
  filterDownloads,
  imageSource,
  installationOf,
  isInstalled,
  openableUrl,
  removalBlocked,
  removalQuestion,
} from './model';
import './downloads.css';

const RefreshIcon = () => (
  <Icon>
    <path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" />
    <path d="M19.5 4.5v4h-4" />
  </Icon>
);
const ShieldCheckIcon = () => (
  <Icon>
    <path d="M12 3.5 19 6v5.5c0 4.2-3 7.6-7 9-4-1.4-7-4.8-7-9V6z" />
    <path d="m9 12 2.2 2.2L15.5 10" />
  </Icon>
);
const StarIcon = () => (
  <Icon size={14}>
    <path d="m12 4 2.4 5 5.4.6-4 3.7 1.1 5.3L12 15.9l-4.9 2.7 1.1-5.3-4-3.7 5.4-.6z" />
  </Icon>
);

const SERVERS: ReadonlyArray<readonly [string, string]> = [
  ['todos', 'Toda la Red'],
  ['cobble', 'COBBLE QUILLON'],
  ['rpg', 'RPG QUILLON'],
  ['vanilla', 'Vanilla Quillon'],
  ['red', 'Red Global'],
];
const CATEGORIES: ReadonlyArray<readonly [string, string]> = [
  ['todas', 'Todas las descargas'],
  ['modpack', 'Modpacks'],
  ['herramienta', 'Java'],
];

function EntryPicture({ entry }: { entry: DownloadEntry }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span className="downloads-card__fallback" aria-hidden="true" />;
  return <img className="downloads-card__picture" src={imageSource(entry.imagen)} alt={entry.nombre} loading="lazy" draggable={false} onError={() => setFailed(true)} />;
}

interface CardProps {
  entry: DownloadEntry;
  installed: boolean;
  removing: string | null;
  runningInstanceId: string | undefined;
  onRemove: (entry: DownloadEntry) => void;
  onOpen: (url: string) => void;
}

function DownloadCard({ entry, installed, removing, runningInstanceId, onRemove, onOpen }: CardProps) {
  const language = useLanguage();
  const tags = [entry.version_archivo, entry.mc_version ? `MC ${entry.mc_version}` : undefined, entry.loader, entry.licencia].filter(
    (tag): tag is string => typeof tag === 'string' && tag !== '',
  );
  return (
    <article className={`downloads-card${entry.destacado ? ' downloads-card--featured' : ''}`} data-download={entry.id} data-brand={entry.servidor}>
      <div className="downloads-card__art">
        <EntryPicture key={entry.imagen} entry={entry} />
        <div className="downloads-card__badges">
          <span className="downloads-badge">{entry.servidor_label}</span>
          <span className="downloads-badge">{entry.tipo_label}</span>
          {entry.destacado && (
            <span className="downloads-badge downloads-badge--featured" title="Descarga recomendada">
              <StarIcon />
              <span>Destacado</span>
            </span>
          )}
        </div>
      </div>
      <div className="downloads-card__body">
        <h3 className="downloads-card__name">{entry.nombre}</h3>
        {tags.length > 0 && (
          <ul className="downloads-card__tags">
            {tags.map((tag) => (
              <li key={tag}>{tag}</li>
            ))}
          </ul>
        )}
        <p className="downloads-card__description">{entry.descripcion}</p>
        <div className="downloads-card__actions">
          {installed ? (
            <button
              type="button"
              className="page-button downloads-remove"
              disabled={removalBlocked(entry, removing, runningInstanceId)}
              onClick={() => onRemove(entry)}
            >
              {removing === installationOf(entry) ? 'Eliminando…' : 'Eliminar descarga'}
            </button>
          ) : (
            entry.botones.map((button, index) => {
              const url = openableUrl(button);
              return url ? (
                <button
                  key={index}
                  type="button"
                  className="page-button page-button--primary"
                  aria-label={sentence(language, 'Descargar ', { value: entry.nombre }, ' desde ', { value: button.label })}
                  title={sentence(language, 'Abrir ', { value: url })}
                  onClick={() => onOpen(url)}
                >
                  <OutsideLinkIcon />
                  <span>{button.label}</span>
                </button>
              ) : (
                <button key={index} type="button" className="page-button downloads-soon" disabled title={`${button.label}: ${say(language, 'Próximamente')}`}>
                  <ClockIcon />
                  <span>{button.label}</span>
                  <span className="downloads-soon__tag">Próximamente</span>
                </button>
              );
            })
          )}
        </div>
      </div>
    </article>
  );
}

export interface DownloadsPageProps {
  onBack: () => void;
  // Install states by installation id, and the instance whose game runs.
  installStates: Readonly<Record<string, { status?: string; downloaded?: boolean | null } | undefined>>;
  runningInstanceId?: string;
  // Given inside the desktop shell only: without it no card offers a removal.
  removeDownload?: (installationId: string) => Promise<void>;
  // Stand-ins for tests.
  fetchCatalog?: (base: string) => Promise<DownloadCatalog>;
  openLink?: (url: string) => void;
  confirm?: (question: string) => boolean;
}

export function DownloadsPage({
  onBack,
  installStates,
  runningInstanceId,
  removeDownload,
  fetchCatalog = fetchDownloadCatalog,
  openLink = (url) => void openExternal(url),
  confirm = (question) => window.confirm(question),
}: DownloadsPageProps) {
  const language = useLanguage();
  const [catalog, setCatalog] = useState<DownloadCatalog>(builtInCatalog);
  const [syncing, setSyncing] = useState(false);
  const [category, setCategory] = useState(NO_FILTERS.category);
  const [server, setServer] = useState(NO_FILTERS.server);
  const [search, setSearch] = useState(NO_FILTERS.search);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState('');
  // Whether the page is still shown: results that arrive after leaving are dropped.
  const shown = useRef(true);
  const removingNow = useRef(false);

  const sync = useCallback(async () => {
    setSyncing(true);
    try {
      const result = await fetchCatalog(COMMUNITY_SITE);
      if (shown.current) setCatalog(result);
    } finally {
      if (shown.current) setSyncing(false);
    }
  }, [fetchCatalog]);

  useEffect(() => {
    shown.current = true;
    void sync();
    return () => {
      shown.current = false;
    };
  }, [sync]);

  const remove = async (entry: DownloadEntry) => {
    if (!removeDownload || removingNow.current || !confirm(removalQuestion(entry, language))) return;
    const installation = installationOf(entry);
    removingNow.current = true;
    setError('');
    setRemoving(installation);
    try {
      await removeDownload(installation);
    } catch (failure) {
      if (shown.current) setError(failureText(failure));
    } finally {
      removingNow.current = false;
      if (shown.current) setRemoving(null);
    }
  };

  const visible = useMemo(() => filterDownloads(catalog.entries, { category, server, search }), [catalog.entries, category, server, search]);
  const resetFilters = () => {
    setCategory(NO_FILTERS.category);
    setServer(NO_FILTERS.server);
    setSearch(NO_FILTERS.search);
  };

  return (
    <section className="downloads-page" data-page="downloads" aria-labelledby="page-title-downloads">
      <div className="page-toolbar">
        <button type="button" className="page-button" onClick={onBack}>
          <BackIcon />
          <span>Volver a Instancias</span>
        </button>
        <div className="downloads-toolbar__end">
          <button type="button" className="page-button" disabled={syncing} aria-busy={syncing} title="Sincronizar con el catálogo web" onClick={() => void sync()}>
            <span className={`downloads-sync-icon${syncing ? ' downloads-sync-icon--spinning' : ''}`}>
              <RefreshIcon />
            </span>
            <span>{syncing ? 'Sincronizando...' : 'Sincronizar'}</span>
          </button>
          <button type="button" className="page-button page-button--primary" onClick={() => openLink(DOWNLOADS_PAGE_URL)}>
            <OutsideLinkIcon />
            <span>Ver en la Web</span>
          </button>
        </div>
      </div>

      <header className="downloads-hero">
        <p className="downloads-hero__badge">
          <DownloadIcon />
          <span>Descargas Oficiales QUILLON</span>
        </p>
        <h1 id="page-title-downloads" className="downloads-hero__title">
          Modpacks oficiales
        </h1>
        <p className="downloads-hero__lead">Instala COBBLE, RPG o Vanilla en edición Completa o Light. Java se gestiona desde el launcher.</p>
        <ul className="downloads-hero__facts">
          <li>
            <CheckIcon />
            <span>{' Catálogo oficial sincronizado'}</span>
          </li>
          <li>
            <ShieldCheckIcon />
            <span>{' Hashes SHA-512 verificados'}</span>
          </li>
          <li data-catalog-date>
            <ClockIcon />
            <span>{' Actualizado: '}</span>
            <span>{catalog.date}</span>
          </li>
          {catalog.origin === 'remoto' && (
            <li data-catalog-live>
              <SparklesIcon />
              <span>{' En vivo desde la web'}</span>
            </li>
          )}
        </ul>
      </header>

      <div className="downloads-controls">
        <input
          className="page-search downloads-search"
          type="search"
          value={search}
          placeholder="Buscar modpack, edición o versión de Java..."
          aria-label="Buscar modpack, edición o versión de Java..."
          onChange={(event) => setSearch(event.target.value)}
        />
        <div className="downloads-chips" role="group" aria-labelledby="downloads-servers-label">
          <span id="downloads-servers-label">Servidor:</span>
          {SERVERS.map(([value, label]) => (
            <button key={value} type="button" className="page-chip" aria-pressed={server === value} onClick={() => setServer(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>

      <div className="downloads-chips downloads-tabs" role="group" aria-label="Categorías">
        {CATEGORIES.map(([value, label]) => (
          <button key={value} type="button" className="page-chip" aria-pressed={category === value} onClick={() => setCategory(value)}>
            {label}
          </button>
        ))}
      </div>

      {visible.length > 0 ? (
        <div className="downloads-grid">
          {visible.map((entry) => (
            <DownloadCard
              key={entry.id}
              entry={entry}
              installed={isInstalled(entry, installStates, Boolean(removeDownload))}
              removing={removing}
              runningInstanceId={runningInstanceId}
              onRemove={(chosen) => void remove(chosen)}
              onOpen={openLink}
            />
          ))}
        </div>
      ) : (
        <div className="page-empty downloads-empty">
          <p>No se encontraron descargas para los filtros seleccionados.</p>
          <button type="button" className="page-button" onClick={resetFilters}>
            Restablecer filtros
          </button>
        </div>
      )}
      {error && (
        <p className="downloads-error" role="alert">
          {error}
        </p>
      )}

      <p className="page-footer">
        {'Las descargas oficiales de QUILLON son auditadas por el equipo técnico. Los mods propios y forks están sujetos a sus respectivas licencias públicas (MIT / GPL-3.0 / ARR). Consulta los detalles en'}{' '}
        <a
          href={DOWNLOADS_PAGE_URL}
          onClick={(event) => {
            event.preventDefault();
            openLink(DOWNLOADS_PAGE_URL);
          }}
        >
          {DOWNLOADS_PAGE_TEXT}
        </a>
        {'.'}
      </p>
    </section>
  );
}
