// The instance library, the interface's home page: the header with its shortcuts, the maintenance banner,
// the featured instance to continue with, the downloaded and the available editions, the news, and the
// light-edition suggestion before opening or playing a full edition on a weak computer or after a crash.
import { type KeyboardEvent, type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { badgeText } from '../shell/model';
import { DownloadIcon, GuideIcon, KeyIcon, StoreIcon, UserIcon } from '../shell/icons';
import { type CorePort, desktopCorePort } from '../storage/corePort';
import { useLanguage } from '../i18n/language';
import { clearCrashMark, hideLightSuggestion, isLightSuggestionHidden, readInstanceStats } from '../storage/instances';
import { type KeyValueStore, browserStore } from '../storage/store';
import { type NewsItem, type ServerStatus, serverStateOf } from '../status/model';
import { MaintenanceBanner, NewsSection, ServerStatePill } from '../status/StatusViews';
import { InstanceArtwork, PlayerCount } from './Artwork';
import { type InstallStateRecord, type InstanceRecord, serverKindOf } from './look';
import {
  type LibraryGroup,
  type Pair,
  type SuggestionReason,
  composeLibrary,
  editionTitleParts,
  instanceStatusLabel,
  isLowHardware,
  lastPlayedPieces,
  playButtonOf,
  suggestionReason,
} from './model';
import './library.css';

export const PAGE_CLOCK_MS = 60_000;

// Cards fill columns of at least 240 px (library.css), so one is always narrower than about 480 px.
const CARD_MAX_WIDTH = 480;

export interface LibraryPageProps {
  instances: InstanceRecord[];
  installStates: Record<string, InstallStateRecord>;
  recentlyPlayed: string[];
  selectedId: string;
  news: NewsItem[];
  newsLoading: boolean;
  serverStatus: ServerStatus | null;
  onOpen: (instance: InstanceRecord, edition: string) => void;
  onPlay?: (instance: InstanceRecord, edition: string) => void;
  onStore: () => void;
  onDownloads: () => void;
  onGuides: () => void;
  onAddCode: () => void;
  onFriends: () => void;
  socialEnabled: boolean;
  pendingRequests: number;
  core?: CorePort;
  store?: KeyValueStore;
  now?: () => number;
}

type Mode = 'open' | 'play';

interface Suggestion {
  pair: Pair;
  reason: SuggestionReason;
  mode: Mode;
  error: string;
}

const PlayIcon = () => (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
    <path d="M8 5.5v13l10.5-6.5L8 5.5Z" />
  </svg>
);

function Title({ pair, id }: { pair: Pair; id?: string }) {
  const [name, word] = editionTitleParts(pair.instance, pair.edition);
  return (
    <span id={id} className="library-title">
      <span>{name}</span>
      {' — '}
      <span>{word}</span>
    </span>
  );
}

// Whether the server's state could not be read: then neither a closed pill nor a player count is shown.
const stateUnknown = (pair: Pair, status: ServerStatus | null) => serverStateOf(pair.instance, status)?.kind === 'unknown';

function Meta({ pair, status }: { pair: Pair; status: ServerStatus | null }) {
  return (
    <div className="library-meta">
      <ServerStatePill instance={pair.instance} status={status} />
      {!stateUnknown(pair, status) && <PlayerCount instance={pair.instance} />}
    </div>
  );
}

function Card({ pair, selected, status, onOpen }: { pair: Pair; selected: boolean; status: ServerStatus | null; onOpen: () => void }) {
  const { instance } = pair;
  const label = instance.status !== 'ready' ? instanceStatusLabel(instance.status) : undefined;
  // With an unknown state the pill already says so; the stand-in record's notice would only repeat it.
  const blocked = instance.can_play === false && !stateUnknown(pair, status) ? (instance.play_blocked_reason as string | null | undefined) || 'Mantenimiento' : undefined;
  const classes = ['library-card', pair.edition === 'light' ? 'is-light' : '', selected ? 'is-selected' : ''].filter(Boolean).join(' ');
  return (
    <article className={classes} data-brand={serverKindOf(instance)} data-instance={instance.uuid} data-edition={pair.edition}>
      <InstanceArtwork instance={instance} light={pair.edition === 'light'} className="library-card__art" shownWidth={CARD_MAX_WIDTH} />
      <div className="library-card__body">
        <h3 className="library-card__title">
          <span className="library-card__dot" aria-hidden="true" />
          <Title pair={pair} />
        </h3>
        <div className="library-card__labels">
          {label && <span className="library-card__status">{label}</span>}
          {blocked && (
            <span className="library-card__locked" title={blocked}>
              {blocked}
            </span>
          )}
        </div>
        <Meta pair={pair} status={status} />
        <button type="button" className="button library-card__open" onClick={onOpen}>
          Abrir
        </button>
      </div>
    </article>
  );
}

function Group({ title, group, empty, divider, children }: { title: string; group: LibraryGroup; empty: string; divider?: boolean; children: ReactNode }) {
  return (
    <section className="library-group" aria-label={title}>
      <h2 className={`section-heading library-group__heading${divider ? ' has-divider' : ''}`}>
        <span>{title}</span>
        <span className="section-heading__count library-group__count">
          <span>{group.count}</span>
          {group.holdsFeatured && <span> · incluye la destacada</span>}
        </span>
      </h2>
      {group.cards.length === 0 && !group.holdsFeatured ? <p className="library-group__empty">{empty}</p> : <div className="library-group__grid">{children}</div>}
    </section>
  );
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function SuggestionDialog({ suggestion, onAccept, onHide, onClose }: { suggestion: Suggestion; onAccept: () => void; onHide: () => void; onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const accept = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    accept.current?.focus();
    return () => before?.focus?.();
  }, []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !dialog.current) return;
    const items = [...dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
  return (
    <div className="workspace-layer">
      <div ref={dialog} className="dialog light-suggestion" role="dialog" aria-modal="true" aria-labelledby="light-suggestion-title" onKeyDown={onKeyDown}>
        <h2 id="light-suggestion-title" className="dialog__title">
          Prueba la versión Light
        </h2>
        <p className="dialog__text">
          <span>
            {suggestion.reason === 'crash'
              ? 'La última vez la versión Completa se cerró de golpe. '
              : 'Tu equipo tiene poca memoria o pocos núcleos para la versión Completa. '}
          </span>
          <span>La versión Light consume menos y entra al mismo servidor.</span>
        </p>
        {suggestion.error !== '' && (
          <p className="dialog__feedback dialog__feedback--error" role="alert">
            {suggestion.error}
          </p>
        )}
        <div className="dialog__footer">
          <button type="button" className="button" onClick={onHide}>
            No volver a mostrar
          </button>
          <button ref={accept} type="button" className="button button--primary" onClick={onAccept}>
            Aceptar
          </button>
        </div>
      </div>
    </div>
  );
}

export function LibraryPage(props: LibraryPageProps) {
  const { instances, installStates, recentlyPlayed, selectedId, serverStatus, core = desktopCorePort, now = Date.now } = props;
  const [store] = useState(() => props.store ?? browserStore());
  const [clock, setClock] = useState(() => now());
  const [lowHardware, setLowHardware] = useState(false);
  const [suggestion, setSuggestion] = useState<Suggestion | null>(null);
  const language = useLanguage();

  // The page's clock, for the last-played text.
  useEffect(() => {
    const timer = setInterval(() => setClock(now()), PAGE_CLOCK_MS);
    return () => clearInterval(timer);
  }, [now]);

  // Once per showing: whether this computer is weak for the full editions.
  useEffect(() => {
    let gone = false;
    void core.invoke<unknown>('edition_recommendation').then(
      (reply) => {
        if (!gone) setLowHardware(isLowHardware(reply));
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [core]);

  const statsOf = (uuid: string) => readInstanceStats(uuid, store);
  const layout = composeLibrary({ instances, installStates, recentlyPlayed, availability: serverStatus?.instance_availability, statsOf });

  const proceed = useCallback(
    (pair: Pair, mode: Mode, edition: string) => {
      if (mode === 'play') (props.onPlay ?? props.onOpen)(pair.instance, edition);
      else props.onOpen(pair.instance, edition);
    },
    [props],
  );

  const request = (pair: Pair, mode: Mode) => {
    const reason = suggestionReason(pair.instance, pair.edition, lowHardware, statsOf(pair.instance.uuid));
    if (reason && !isLightSuggestionHidden(pair.instance.uuid, store)) {
      setSuggestion({ pair, reason, mode, error: '' });
      return;
    }
    proceed(pair, mode, pair.edition);
  };

  const accept = () => {
    if (!suggestion) return;
    clearCrashMark(suggestion.pair.instance.uuid, store);
    setSuggestion(null);
    proceed(suggestion.pair, suggestion.mode, 'light');
  };
  const hide = () => {
    if (!suggestion) return;
    clearCrashMark(suggestion.pair.instance.uuid, store);
    if (!hideLightSuggestion(suggestion.pair.instance.uuid, store)) {
      setSuggestion({ ...suggestion, error: 'No se pudo guardar tu decisión. Libera espacio y vuelve a intentarlo.' });
      return;
    }
    setSuggestion(null);
    proceed(suggestion.pair, suggestion.mode, 'full');
  };

  const featured = layout.featured;
  const play = featured ? playButtonOf(featured, installStates[featured.installationId]) : undefined;
  const friendsBadge = badgeText(props.pendingRequests);
  const card = (pair: Pair) => (
    <Card key={`${pair.instance.uuid}/${pair.edition}`} pair={pair} selected={pair.instance.uuid === selectedId} status={serverStatus} onOpen={() => request(pair, 'open')} />
  );

  return (
    <section className="library" data-page="home" aria-labelledby="page-title-home">
      <header className="library__header">
        <div>
          <p className="library__kicker">Biblioteca</p>
          <h1 id="page-title-home" className="library__title">
            Instancias
          </h1>
        </div>
        <div className="library__actions">
          <button type="button" className="library__action" aria-label="Abrir Tienda oficial QUILLON" title="Abrir Tienda QUILLON" onClick={props.onStore}>
            <StoreIcon />
            <span>Tienda</span>
          </button>
          <button type="button" className="library__action" aria-label="Abrir centro de descargas" title="Abrir Centro de Descargas QUILLON" onClick={props.onDownloads}>
            <DownloadIcon />
            <span>Descargas</span>
          </button>
          <button type="button" className="library__action" aria-label="Abrir guías de mods oficiales" title="Abrir Guías de Mods QUILLON" onClick={props.onGuides}>
            <GuideIcon />
            <span>Guías</span>
          </button>
          <button type="button" className="library__action" title="Agregar una instancia privada con un código" onClick={props.onAddCode}>
            <KeyIcon />
            <span>Código</span>
          </button>
          {props.socialEnabled && (
            <button type="button" className="library__action" onClick={props.onFriends}>
              <UserIcon />
              <span>Amigos</span>
              {friendsBadge && (
                <span className="rail__badge" aria-hidden="true">
                  {friendsBadge}
                </span>
              )}
            </button>
          )}
        </div>
      </header>
      <div className="library__scroll">
        <MaintenanceBanner maintenance={serverStatus?.maintenance} />
        {instances.length === 0 ? (
          <div className="library__empty">
            <h2>Biblioteca local no disponible</h2>
            <p>Reinicia el launcher para restaurar los modpacks oficiales.</p>
          </div>
        ) : (
          <>
            {featured && play && (
              <section className="library-featured" data-brand={serverKindOf(featured.instance)} data-instance={featured.instance.uuid} data-edition={featured.edition} aria-labelledby="library-featured-title">
                <InstanceArtwork instance={featured.instance} light={featured.edition === 'light'} className="library-featured__art" />
                <div className="library-featured__body">
                  <p className="library-featured__kicker">Continúa tu aventura</p>
                  <h2 className="library-featured__title">
                    <Title pair={featured} id="library-featured-title" />
                  </h2>
                  <p className="library-featured__played">
                    {lastPlayedPieces(statsOf(featured.instance.uuid).lastPlayedAt, clock, language).map((piece, index) => (
                      <span key={index}>{piece}</span>
                    ))}
                  </p>
                  <Meta pair={featured} status={serverStatus} />
                  <div className="library-featured__actions">
                    <button type="button" className="button button--primary library-featured__play" disabled={play.disabled} title={play.tooltip} onClick={() => request(featured, 'play')}>
                      <PlayIcon />
                      <span>{play.label}</span>
                    </button>
                    <button type="button" className="button" onClick={() => request(featured, 'open')}>
                      Ver instancia
                    </button>
                  </div>
                </div>
              </section>
            )}
            <Group title="Descargadas" group={layout.downloaded} empty="Aquí aparecerán tus instancias descargadas.">
              {layout.downloaded.cards.map(card)}
            </Group>
            <Group title="Disponibles para descargar" group={layout.available} empty="Ya tienes todas las instancias disponibles." divider>
              {layout.available.cards.map(card)}
            </Group>
          </>
        )}
        <NewsSection news={props.news} newsLoading={props.newsLoading} store={store} />
      </div>
      {suggestion && <SuggestionDialog suggestion={suggestion} onAccept={accept} onHide={hide} onClose={() => setSuggestion(null)} />}
    </section>
  );
}
