// The help page: the launcher's frequently asked questions as closed disclosures, and the support panel
// with the report dialog and the community's Discord servers. The questions carry bold markup, so they are
// drawn in the page's language from the page texts rather than rewritten after drawing.
import { tableFor } from '../i18n/translator';
import { openExternal as bridgeOpenExternal } from '../bridge/core';
import { ChatIcon, GuideIcon } from '../shell/icons';
import { DISCORD_HELP, HELP_QUESTIONS } from './help';
import { Markup } from './Markup';
import { parseBold } from './model';
import './guides.css';

export interface HelpPageProps {
  language: string;
  onBack: () => void;
  onOpenGuides: () => void;
  onReport: () => void;
  openExternal?: (url: string) => void | Promise<void>;
}

export function HelpPage({ language, onBack, onOpenGuides, onReport, openExternal = bridgeOpenExternal }: HelpPageProps) {
  const table = tableFor(language);
  const say = (text: string) => (table && Object.prototype.hasOwnProperty.call(table, text) ? table[text] : text);
  return (
    <section className="help" data-page="help" aria-labelledby="help-title">
      <button type="button" className="help__back" onClick={onBack}>
        Volver a Instancias
      </button>
      <header className="help__header">
        <div>
          <h1 id="help-title" className="help__title">
            Ayuda de QUILLON
          </h1>
          <p className="help__text">Preguntas frecuentes del launcher. Para aprender a jugar cada servidor, mira las Guías.</p>
        </div>
        <button type="button" className="help__to-guides" onClick={onOpenGuides}>
          <GuideIcon />
          <span>Ir a las Guías</span>
        </button>
      </header>
      <div className="help__body">
        <div className="help__questions">
          {HELP_QUESTIONS.map((question) => (
            <details key={question.title} className="help__question">
              <summary>{say(question.title)}</summary>
              <div className="help__question-body">
                <p>{say(question.text)}</p>
                <ol>
                  {question.steps.map((step) => (
                    <li key={step.title}>
                      <strong>{say(step.title)}</strong> <Markup segments={parseBold(say(step.content))} />
                    </li>
                  ))}
                </ol>
              </div>
            </details>
          ))}
        </div>
        <aside className="help__support" aria-labelledby="help-support-title">
          <ChatIcon />
          <h2 id="help-support-title">¿No se resolvió?</h2>
          <button type="button" className="help__report" onClick={onReport}>
            Reportar un problema
          </button>
          <p>Pide ayuda en el Discord de tu servidor. Cuéntanos qué pasó y manda una captura.</p>
          {/* One row height for all: where a language's words wrap on one button, every button is as tall. */}
          <div className="help__discord">
            {DISCORD_HELP.map(([server, name, invite]) => (
              <button key={server} type="button" data-discord={server} onClick={() => void openExternal(invite)}>
                <span>Pedir ayuda</span>
                {' · '}
                <span>{name}</span>
              </button>
            ))}
          </div>
          <p className="help__fine">Nunca te pediremos tu contraseña ni códigos de tu cuenta.</p>
        </aside>
      </div>
    </section>
  );
}
