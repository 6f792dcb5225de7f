// The workspace's pages until their own parts of the interface arrive: a plain placeholder with a way back.
import type { ReactNode } from 'react';
import type { Page } from './model';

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
