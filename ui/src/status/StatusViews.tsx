// The views of news and server status on the library page: the network-wide maintenance banner, the news
// section with its cards, and the server-state pill of an instance. Every text from the back-end is drawn
// as text; the bold and code marks of news content become elements.
import { useState } from 'react';
import { formatDate, useLanguage } from '../i18n/language';
import { AlertIcon, CheckIcon } from '../shell/icons';
import type { InstanceRecord } from '../library/look';
import { type KeyValueStore, browserStore, noticeDecisionKey, readText } from '../storage/store';
import { type NewsItem, type ServerStatus, categoryLabel, liveNews, parseMarkup, scopeLabel, serverStateOf, signatureLine } from './model';
import './status.css';

export function MaintenanceBanner({ maintenance }: { maintenance: ServerStatus['maintenance'] | null | undefined }) {
  const language = useLanguage();
  if (!maintenance?.global) return null;
  let end: string | null = null;
  if (maintenance.estimated_end) {
    const at = new Date(maintenance.estimated_end);
    end = Number.isNaN(at.getTime()) ? maintenance.estimated_end : formatDate(at, language, { dateStyle: 'medium', timeStyle: 'short' });
  }
  return (
    <div className="maintenance-banner" role="alert" aria-label="Mantenimiento global activo">
      <span className="maintenance-banner__icon">
        <AlertIcon />
      </span>
      <div className="maintenance-banner__text">
        <strong>Mantenimiento de Red Activo</strong>
        <span>{maintenance.reason ?? ''}</span>
        {end !== null && (
          <small>
            <span>Finalización estimada: </span>
            <span>{end}</span>
          </small>
        )}
      </div>
    </div>
  );
}

export function ServerStatePill({ instance, status }: { instance: InstanceRecord; status: ServerStatus | null }) {
  const view = serverStateOf(instance, status);
  if (!view) return <span className="server-state-pill is-official">Instalación oficial QUILLON</span>;
  return (
    <span className={`server-state-pill is-${view.kind}`} title={view.detail === '' ? view.label : view.detail}>
      <span className="server-state-pill__dot" aria-hidden="true" />
      {view.label}
    </span>
  );
}

function hasDecision(id: string, store: KeyValueStore): boolean {
  const value = readText(store, noticeDecisionKey(id));
  return value === 'accepted' || value === 'hidden';
}

function publishedDate(text: string, language: string): string {
  try {
    const at = new Date(text);
    if (Number.isNaN(at.getTime())) return text;
    return formatDate(at, language, { day: 'numeric', month: 'short', year: 'numeric' });
  } catch {
    return text;
  }
}

function Content({ text }: { text: string }) {
  const lines = String(text ?? '').split(/\r?\n/);
  return (
    <>
      {lines.map((line, index) => (
        <span key={index}>
          {index > 0 && <br />}
          {parseMarkup(line).map((segment, at) =>
            segment.kind === 'bold' ? <strong key={at}>{segment.text}</strong> : segment.kind === 'code' ? <code key={at}>{segment.text}</code> : <span key={at}>{segment.text}</span>,
          )}
        </span>
      ))}
    </>
  );
}

const PinIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true" focusable="false">
    <path d="M9 3h6l-1 6 4 4H6l4-4-1-6ZM12 13v8" />
  </svg>
);
const CalendarIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true" focusable="false">
    <rect x="3.5" y="5" width="17" height="15" rx="2" />
    <path d="M3.5 10h17M8 3v4M16 3v4" />
  </svg>
);
const BroadcastIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true" focusable="false">
    <circle cx="12" cy="12" r="2" />
    <path d="M7.8 16.2a6 6 0 0 1 0-8.4M16.2 7.8a6 6 0 0 1 0 8.4M5 19a10 10 0 0 1 0-14M19 5a10 10 0 0 1 0 14" />
  </svg>
);

function NewsCard({ item }: { item: NewsItem }) {
  const [expanded, setExpanded] = useState(false);
  const language = useLanguage();
  const signature = signatureLine(item);
  const scope = typeof item.target_scope === 'string' && item.target_scope !== '' && item.target_scope !== 'global' ? item.target_scope : null;
  const contentId = `news-content-${item.id}`;
  return (
    <article className="news-card" data-news={item.id}>
      <header className="news-card__header">
        <span className="news-card__badge">{categoryLabel(String(item.category ?? ''))}</span>
        {item.pinned && (
          <span className="news-card__pinned" title="Noticia fijada">
            <PinIcon />
            <span> Fijado</span>
          </span>
        )}
        <span className="news-card__date">
          <CalendarIcon />
          <span>{publishedDate(String(item.published_at ?? ''), language)}</span>
        </span>
      </header>
      <h3 className="news-card__title">{String(item.title ?? '')}</h3>
      <p id={contentId} className={`news-card__content${expanded ? ' is-expanded' : ''}`}>
        <Content text={item.content} />
      </p>
      <button type="button" className="news-card__toggle" aria-expanded={expanded} aria-controls={contentId} onClick={() => setExpanded((open) => !open)}>
        {expanded ? 'Ver menos' : 'Leer más'}
      </button>
      <footer className="news-card__footer">
        {signature.kind === 'verified' && (
          <span className="news-card__signature is-verified" title={signature.tooltip}>
            <CheckIcon />
            <span>{signature.signer}</span>
          </span>
        )}
        {signature.kind === 'unverified' && (
          <span className="news-card__signature is-unverified" title={signature.tooltip}>
            {signature.text}
          </span>
        )}
        {signature.kind === 'author' && (
          <span className="news-card__author">
            <span>Autor: </span>
            <span>{signature.text}</span>
          </span>
        )}
        {scope !== null && (
          <span className="news-card__scope">
            <BroadcastIcon />
            <span>{scopeLabel(scope)}</span>
          </span>
        )}
      </footer>
    </article>
  );
}

export interface NewsSectionProps {
  news: readonly NewsItem[];
  newsLoading: boolean;
  store?: KeyValueStore;
  now?: () => number;
}

export function NewsSection({ news, newsLoading, store = browserStore(), now = Date.now }: NewsSectionProps) {
  if (newsLoading) {
    return (
      <section className="news-section" aria-label="Noticias de la Red">
        <h2 className="section-heading news-section__heading">
          <span>Noticias de la Red</span>
          <span className="section-heading__count news-section__count">Cargando...</span>
        </h2>
      </section>
    );
  }
  // Stored decisions are read every time the section is drawn.
  const shown = liveNews(news, now()).filter((item) => !hasDecision(String(item.id), store));
  if (shown.length === 0) return null;
  return (
    <section className="news-section" aria-label="Noticias de la Red">
      <h2 className="section-heading news-section__heading">
        <span>Noticias de la Red</span>
        <span className="section-heading__count news-section__count">
          <span>{shown.length}</span>
          <span>{shown.length === 1 ? ' publicación' : ' publicaciones'}</span>
        </span>
      </h2>
      <div className="news-section__grid">
        {shown.map((item) => (
          <NewsCard key={item.id} item={item} />
        ))}
      </div>
    </section>
  );
}

