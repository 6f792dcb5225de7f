// The workspace's pages until their own parts of the interface arrive: the home page lists the instances
// over the key art, every other page is a plain placeholder with a way back.
import { type ReactNode, useState } from 'react';
import { artwork } from '../theme/artwork';
import { type InstanceRecord, editionOf, instanceIconOf, serverKindOf } from './instanceLook';
import type { Page } from './model';
import type { NewsItem, ServerStatus } from '../status/model';
import { MaintenanceBanner, NewsSection, ServerStatePill } from '../status/StatusViews';

const PAGE_TITLES: Record<Exclude<Page, 'home'>, string> = {
  detail: 'Instancia',
  settings: 'Ajustes',
  store: 'Tienda',
  downloads: 'Descargas',
  guides: 'Guías',
  help: 'Ayuda',
  avatar: 'Skins',
  chat: 'Chat',
};

export function PlaceholderPage({ page, subtitle, onBack, children }: { page: Exclude<Page, 'home'>; subtitle?: string; onBack: () => void; children?: ReactNode }) {
  return (
    <section className="placeholder-page" data-page={page} aria-labelledby={`page-title-${page}`}>
      <h1 id={`page-title-${page}`} className="placeholder-page__title">
        {PAGE_TITLES[page]}
      </h1>
      {subtitle && <p className="placeholder-page__text">{subtitle}</p>}
      {children}
      <p className="placeholder-page__text">Esta sección estará disponible en una próxima versión del launcher.</p>
      <button type="button" className="placeholder-page__back" onClick={onBack}>
        Volver a Instancias
      </button>
    </section>
  );
}

function CardIcon({ instance, edition }: { instance: InstanceRecord; edition: string }) {
  const [failed, setFailed] = useState(false);
  const source = instanceIconOf(instance, edition);
  if (!source || failed) return <span className="recent-icon">{instance.display_name.slice(0, 1)}</span>;
  return <img src={source} alt="" draggable={false} onError={() => setFailed(true)} />;
}

export interface HomePageProps {
  instances: InstanceRecord[];
  selectedEditions: Record<string, string>;
  onOpen: (instance: InstanceRecord) => void;
  onAddCode: () => void;
  news: NewsItem[];
  newsLoading: boolean;
  serverStatus: ServerStatus | null;
}

export function HomePage({ instances, selectedEditions, onOpen, onAddCode, news, newsLoading, serverStatus }: HomePageProps) {
  return (
    <section className="home" data-page="home" aria-labelledby="page-title-home">
      <div className="home-hero">
        <img src={artwork.keyArt('quillon')} alt="" draggable={false} />
        <div className="home-hero__shade" />
        <div className="grain" />
        <div className="home-hero__text">
          <p className="home-hero__kicker">Biblioteca</p>
          <h1 id="page-title-home" className="home-hero__title">
            Instancias
          </h1>
        </div>
      </div>
      <MaintenanceBanner maintenance={serverStatus?.maintenance} />
      <div className="home-list">
        {instances.map((instance) => (
          <button
            key={instance.uuid}
            type="button"
            className="home-card"
            data-brand={serverKindOf(instance)}
            data-instance={instance.uuid}
            onClick={() => onOpen(instance)}>
            <CardIcon instance={instance} edition={editionOf(instance, selectedEditions)} />
            <span>
              <span className="home-card__name">{instance.display_name}</span>
              <span className="home-card__label">{instance.launcher_label ?? ''}</span>
              <ServerStatePill instance={instance} status={serverStatus} />
            </span>
          </button>
        ))}
        <button type="button" className="home-card" onClick={onAddCode}>
          <span className="recent-icon">+</span>
          <span className="home-card__name">Agregar instancia</span>
        </button>
      </div>
      <NewsSection news={news} newsLoading={newsLoading} />
    </section>
  );
}
