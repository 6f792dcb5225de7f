// One instance in the edition the player chose: its artwork, what changed in its version, the player's own
// progress, the memory the player wants it to get, and the launch zone that follows the play flow.
import { useEffect, useState } from 'react';
import { useLanguage } from '../i18n/language';
import { InstanceArtwork } from '../library/Artwork';
import { type InstanceRecord, serverKindOf } from '../library/look';
import { editionTitleParts, editionsOf, instanceStatusLabel } from '../library/model';
import { type InstallState, type ManualDownload, installMessagePieces } from '../play/installStates';
import { publishedMemory } from '../play/launch';
import { isCobbleInstance, readInstanceMemory, readInstanceStats, readServerMemory, writeInstanceMemory } from '../storage/instances';
import { type KeyValueStore, browserStore } from '../storage/store';
import { AlertIcon } from '../shell/icons';
import { BedrockCard, type BedrockCardProps } from './BedrockCard';
import { BackArrowIcon, LockIcon, PlayMarkIcon } from './icons';
import {
  RPG_CREDIT,
  changelogEntry,
  dateText,
  launchFlags,
  memoryOptions,
  playButtonLook,
  progressStory,
  reportMessage,
  roundedProgress,
  sizeNumber,
  statusLine,
} from './model';
import './detail.css';

export interface InstanceDetailPageProps {
  // The selected instance with the availability of its edition applied.
  instance: InstanceRecord;
  edition: string;
  installState: InstallState | undefined;
  manualDownloads: ManualDownload[] | undefined;
  onBack: () => void;
  onPlay: (edition: string) => void;
  // The install state's message goes with the request.
  onReport: (message: string) => void;
  onOpenManualPages: () => void;
  onOpenManualFolder: () => void;
  store?: KeyValueStore;
  bedrock?: Omit<BedrockCardProps, 'info'>;
}

function Toolbar({ instance, onBack }: { instance: InstanceRecord; onBack: () => void }) {
  const label = instance.status !== 'ready' ? instanceStatusLabel(instance.status) : undefined;
  return (
    <div className="page-toolbar detail__toolbar">
      <button type="button" className="page-button" aria-label="Volver a Instancias" onClick={onBack}>
        <BackArrowIcon />
        <span>Instancias</span>
      </button>
      {label && <span className="detail__status">{label}</span>}
    </div>
  );
}

function ChangelogCard({ instance, edition }: { instance: InstanceRecord; edition: string }) {
  const entry = changelogEntry(instance.uuid, edition);
  const date = dateText(entry ? entry.fecha : (instance.updated_at as string | undefined), useLanguage());
  return (
    <section className="detail-card" aria-labelledby="detail-changelog-title">
      <h2 id="detail-changelog-title" className="detail-card__title">
        Última actualización
      </h2>
      <p className="detail-card__strong">
        <strong>
          {entry ? (
            <>
              <span>Versión </span>
              <span>{entry.version}</span>
            </>
          ) : (
            <span>Versión actual</span>
          )}
          <span> · </span>
          <span>{date}</span>
        </strong>
      </p>
      {entry && entry.es.length > 0 && (
        <ul className="detail-card__list">
          {entry.es.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ProgressCard({ instance, edition, store }: { instance: InstanceRecord; edition: string; store: KeyValueStore }) {
  const story = progressStory(readInstanceStats(instance.uuid, store));
  const entry = changelogEntry(instance.uuid, edition);
  const language = useLanguage();
  return (
    <section className="detail-card" aria-labelledby="detail-progress-title">
      <h2 id="detail-progress-title" className="detail-card__title">
        Tu progreso
      </h2>
      <p className="detail-card__strong">
        <strong>{story.playTime}</strong>
      </p>
      <p className="detail-card__text">
        {story.lastPlayed !== undefined ? (
          <>
            <span>Última vez: </span>
            <span>{story.lastPlayed === '' ? 'fecha no registrada' : dateText(story.lastPlayed, language)}</span>
          </>
        ) : (
          'Todavía no has entrado con este launcher.'
        )}
      </p>
      {entry && entry.dato !== '' && <p className="detail-card__fact">{entry.dato}</p>}
    </section>
  );
}

function MemoryCard({ instance, edition, store }: { instance: InstanceRecord; edition: string; store: KeyValueStore }) {
  const { uuid } = instance;
  const [choice, setChoice] = useState(() => readInstanceMemory(uuid, edition, store));
  // Read again for another instance or edition.
  useEffect(() => setChoice(readInstanceMemory(uuid, edition, store)), [uuid, edition, store]);
  // The same publisher's memory a launch without a choice starts from.
  const options = memoryOptions(uuid, edition, publishedMemory(instance, readServerMemory(uuid, store)));
  const several = editionsOf(instance).length > 1;
  const choose = (value: string) => {
    writeInstanceMemory(uuid, edition, value === '' ? undefined : Number(value), store);
    setChoice(readInstanceMemory(uuid, edition, store));
  };
  return (
    <section className="detail-card" aria-labelledby="detail-memory-title">
      <h2 id="detail-memory-title" className="detail-card__title">
        Memoria (RAM) · puedes cambiarla
      </h2>
      {isCobbleInstance(uuid) && (
        <p className="detail-card__note">
          <span>Cobble Light y Completa necesitan al menos </span>
          <span>5</span>
          <span> GB de RAM asignada. Con 3 GB puede aparecer «RAM insuficiente» y cerrarse. Las configuraciones anteriores con menos RAM se actualizan a 5 GB.</span>
        </p>
      )}
      <label className="detail-card__field" htmlFor="detail-memory">
        <span>
          <span>Elige cuánta RAM usa </span>
          <span>{instance.display_name}</span>
          {several && (
            <>
              <span> </span>
              <span>{edition === 'light' ? 'Light' : 'Completa'}</span>
            </>
          )}
          <span>. Si no sabes, deja la recomendada.</span>
        </span>
      </label>
      <select id="detail-memory" className="detail-card__select" value={choice === undefined ? '' : String(choice)} onChange={(event) => choose(event.target.value)}>
        {options.map((option) => (
          <option key={option.value ?? 'recommended'} value={option.value === undefined ? '' : String(option.value)}>
            {/* The number and " GB" apart, so that the translation tables reach the words around them. */}
            {option.recommended && 'Recomendada ('}
            {sizeNumber(option.sizeMb)}
            {' GB'}
            {option.recommended && ')'}
          </option>
        ))}
      </select>
    </section>
  );
}

function PlayIcon({ kind }: { kind: 'spinner' | 'lock' | 'play' }) {
  if (kind === 'spinner') return <span className="spinner" aria-hidden="true" />;
  if (kind === 'lock') return <LockIcon />;
  return <PlayMarkIcon />;
}

function LaunchZone(props: InstanceDetailPageProps) {
  const { instance, edition, installState } = props;
  const flags = launchFlags(instance, installState);
  const line = statusLine(instance, installState);
  const percent = roundedProgress(installState);
  const play = playButtonLook(instance, installState);
  const language = useLanguage();
  const manuals = props.manualDownloads ?? [];
  const ownMessage = typeof installState?.message === 'string' && installState.message !== '';
  return (
    <div className={`detail-launch${flags.error ? ' is-error' : ''}`}>
      <div className="detail-launch__main">
        <div className="detail-launch__status">
          <p className="detail-launch__line" role="status" aria-live="polite" data-install-message={ownMessage ? '' : undefined}>
            {flags.error && <AlertIcon />}
            <span>{installMessagePieces(line, language)}</span>
            {flags.progressShown && (
              <>
                {' '}
                <strong>{percent}%</strong>
              </>
            )}
          </p>
          {flags.error && (
            <button type="button" className="page-button detail-launch__report" onClick={() => props.onReport(reportMessage(installState))}>
              Reportar un problema
            </button>
          )}
        </div>
        {flags.progressShown && (
          <>
            <span id="detail-progress-name" hidden>
              <span>Progreso </span>
              <span>{percent}%</span>
            </span>
            <div className="detail-launch__track" role="progressbar" aria-labelledby="detail-progress-name" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
              <div className="detail-launch__fill" style={{ width: `${percent}%` }} />
            </div>
          </>
        )}
        {manuals.length > 0 && (
          <section className="detail-manual" role="group" aria-labelledby="detail-manual-title">
            <h3 id="detail-manual-title" className="detail-manual__title">
              Descargas manuales de CurseForge
            </h3>
            <p className="detail-manual__text">
              Sus autores no permiten descargarlos desde otros launchers. Descárgalos desde CurseForge (se quedan en tu carpeta Descargas) y pulsa Jugar de nuevo:
            </p>
            <ul className="detail-manual__list">
              {manuals.map((entry, index) => (
                <li key={`${index}/${entry.path ?? ''}`}>{typeof entry.file_name === 'string' && entry.file_name !== '' ? entry.file_name : String(entry.path ?? '')}</li>
              ))}
            </ul>
            <div className="detail-manual__actions">
              <button type="button" className="page-button" onClick={props.onOpenManualPages}>
                Abrir páginas
              </button>
              <button type="button" className="page-button" onClick={props.onOpenManualFolder}>
                Abrir carpeta
              </button>
            </div>
          </section>
        )}
      </div>
      <button type="button" className="page-button page-button--primary detail-launch__play" disabled={play.disabled} data-icon={play.icon} onClick={() => props.onPlay(edition)}>
        <PlayIcon kind={play.icon} />
        <span>{play.label}</span>
      </button>
    </div>
  );
}

export function InstanceDetailPage(props: InstanceDetailPageProps) {
  const { instance, edition } = props;
  const [store] = useState(() => props.store ?? browserStore());
  const kind = serverKindOf(instance);
  const [title, editionWord] = editionTitleParts(instance, edition);
  return (
    <section className="detail" data-page="detail" data-brand={kind} data-instance={instance.uuid} data-edition={edition} aria-labelledby="page-title-detail">
      <InstanceArtwork instance={instance} light={edition === 'light'} className="detail__art" />
      <div className="detail__overlay" aria-hidden="true" />
      <div className="detail__content">
        <Toolbar instance={instance} onBack={props.onBack} />
        <header className="detail__heading">
          {/* The key art carries no name: the page always says which instance and edition it shows. */}
          <h1 id="page-title-detail" className="detail__title">
            <span>{title}</span>
            <span className="detail__edition">{editionWord}</span>
          </h1>
          {kind === 'rpg' && <p className="detail__credit">{RPG_CREDIT}</p>}
        </header>
        {instance.uuid === 'quillon-vanilla' && <BedrockCard info={instance.bedrock_info} {...props.bedrock} />}
        <div className="detail__cards">
          <ChangelogCard instance={instance} edition={edition} />
          <ProgressCard instance={instance} edition={edition} store={store} />
          <MemoryCard instance={instance} edition={edition} store={store} />
        </div>
        <LaunchZone {...props} />
      </div>
    </section>
  );
}
