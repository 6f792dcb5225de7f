// The guides page: server chips, the server's topics, a search over every topic of the server, and the
// guide cards, of which one at a time shows its steps. Built from the guides carried in the interface.
import { useId, useState } from 'react';
import { GuideIcon } from '../shell/icons';
import { Markup } from './Markup';
import { type Guide, type GuideServer, GUIDE_ICONS, SERVER_CHIPS, categoriesOf, guidesFor, parseInline, searchGuides } from './model';
import './guides.css';

export interface GuidesPageProps {
  language: string;
  onBack: () => void;
}

function firstOf(server: GuideServer): string {
  return guidesFor('es').find((guide) => guide.server === server)?.id ?? '';
}

const chipLabel = (server: GuideServer) => SERVER_CHIPS.find(([value]) => value === server)![1];

export function GuidesPage({ language, onBack }: GuidesPageProps) {
  const [server, setServer] = useState<GuideServer>('red');
  // The chosen topic is held as a guide of it, so that a change of language keeps the selection and shows
  // the topic's name in the new language.
  const [topicGuide, setTopicGuide] = useState(() => firstOf('red'));
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);

  const all = guidesFor(language);
  const ofServer = all.filter((guide) => guide.server === server);
  const category = all.find((guide) => guide.id === topicGuide)?.category ?? '';
  const searching = search !== '';
  const shown = searching ? searchGuides(search, server, language) : ofServer.filter((guide) => guide.category === category);

  const chooseServer = (next: GuideServer) => {
    setServer(next);
    setTopicGuide(firstOf(next));
    setExpanded(null);
    setSearch('');
  };

  return (
    <section className="guides" data-page="guides" aria-labelledby="guides-title">
      <button type="button" className="guides__back" onClick={onBack}>
        Volver a Instancias
      </button>
      <header className="guides__header">
        <span className="guides__badge">
          <GuideIcon />
          <span>Centro de ayuda</span>
        </span>
        <h1 id="guides-title" className="guides__title">
          Guías de QUILLON
        </h1>
        <p className="guides__text">Elige un servidor, luego un tema, y abre la guía que necesites.</p>
      </header>
      <input
        type="search"
        className="guides__search"
        value={search}
        placeholder="Buscar guía, mod o comando…"
        aria-label="Buscar en guías"
        onChange={(event) => {
          setSearch(event.target.value);
          setExpanded(null);
        }}
      />
      <div className="guides__chips" data-chips="servers">
        {SERVER_CHIPS.map(([value, label]) => (
          <button key={value} type="button" className="guides__chip" aria-pressed={value === server} onClick={() => chooseServer(value)}>
            <span>{label}</span>
            <span className="guides__count">{all.filter((guide) => guide.server === value).length}</span>
          </button>
        ))}
      </div>
      <div className="guides__chips" data-chips="categories">
        {categoriesOf(ofServer).map((value) => (
          <button
            key={value}
            type="button"
            className="guides__chip guides__chip--small"
            aria-pressed={value === category}
            onClick={() => {
              setTopicGuide(ofServer.find((guide) => guide.category === value)!.id);
              setSearch('');
              setExpanded(null);
            }}
          >
            {value}
          </button>
        ))}
      </div>
      <p className="guides__path" aria-live="polite">
        {searching ? (
          <>
            <span>Resultados en</span> <span>{chipLabel(server)}</span>
          </>
        ) : (
          <>
            <span>{chipLabel(server)}</span>
            {' → '}
            <span>{category}</span>
          </>
        )}
      </p>
      {shown.length === 0 ? (
        <div className="guides__empty">
          <GuideIcon />
          <h2>Sin resultados</h2>
          <button type="button" className="guides__reset" onClick={() => chooseServer('red')}>
            Restablecer filtros
          </button>
        </div>
      ) : (
        <div className="guides__list">
          {shown.map((guide) => (
            <GuideCard
              key={guide.id}
              guide={guide}
              expanded={expanded === guide.id}
              onToggle={() => setExpanded((current) => (current === guide.id ? null : guide.id))}
            />
          ))}
        </div>
      )}
    </section>
  );
}

function GuideIconImage({ id }: { id: string }) {
  const [failed, setFailed] = useState(false);
  const source = GUIDE_ICONS[id];
  if (!source || failed) return null;
  return <img className="guide-card__icon" src={source} alt="" width={40} height={40} loading="lazy" draggable={false} onError={() => setFailed(true)} />;
}

const Chevron = ({ open }: { open: boolean }) => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true" focusable="false">
    <path d={open ? 'm6 15 6-6 6 6' : 'm6 9 6 6 6-6'} />
  </svg>
);

function GuideCard({ guide, expanded, onToggle }: { guide: Guide; expanded: boolean; onToggle: () => void }) {
  const stepsId = `guide-steps-${useId().replace(/:/g, '')}`;
  return (
    <article className="guide-card" data-guide={guide.id} data-brand={guide.server === 'red' ? 'quillon' : guide.server}>
      <div className="guide-card__head">
        <GuideIconImage id={guide.id} />
        <div>
          <p className="guide-card__badge">
            <span>{guide.server_label}</span>
            {' · '}
            <span>{guide.category}</span>
          </p>
          <p className="guide-card__count">
            {guide.steps.length} <span>pasos</span>
          </p>
        </div>
      </div>
      <h2 className="guide-card__title">{guide.title}</h2>
      <p className="guide-card__description">
        <Markup segments={parseInline(guide.description)} />
      </p>
      <button type="button" className="guide-card__toggle" aria-expanded={expanded} aria-controls={stepsId} onClick={onToggle}>
        <span>{expanded ? 'Cerrar guía' : 'Ver guía'}</span>
        <Chevron open={expanded} />
      </button>
      <ol id={stepsId} className="guide-card__steps" hidden={!expanded}>
        {guide.steps.map((step, index) => (
          <li key={index}>
            <p className="guide-card__step-title">
              <Markup segments={parseInline(step.title)} />
            </p>
            <p className="guide-card__step-content">
              <Markup segments={parseInline(step.content)} />
            </p>
          </li>
        ))}
      </ol>
      {guide.footer && (
        <p className="guide-card__footer">{guide.footer}</p>
      )}
    </article>
  );
}
