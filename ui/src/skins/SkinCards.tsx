// The catalogue's cards: a saved skin (select, edit, delete) and a default skin (select only). Each shows a
// still preview that turns around while the pointer is over the card.
import { useState } from 'react';
import { sentence, useLanguage } from '../i18n/language';
import type { DefaultSkin, SavedSkin } from './savedSkins';
import { SkinPreview } from './SkinPreview';

const CARD_PREVIEW = { animated: false, hoverFlip: true, initialRotation: -0.16, modelScale: 1.2, modelYOffset: -0.12 } as const;

export function SavedSkinCard({
  skin,
  selected,
  fallbackAvatar,
  onSelect,
  onEdit,
  onDelete,
}: {
  skin: SavedSkin;
  selected: boolean;
  fallbackAvatar?: string;
  onSelect: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const [hovered, setHovered] = useState(false);
  const language = useLanguage();
  const named = (spanish: string) => sentence(language, spanish, { value: skin.label });
  return (
    <article
      className={`skin-card${selected ? ' is-selected' : ''}`}
      data-skin={skin.id}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <button type="button" className="skin-card__select" aria-label={named('Seleccionar ')} aria-pressed={selected} onClick={onSelect}>
        <span className="skin-card__preview">
          <SkinPreview textureUrl={skin.textureUrl} variant={skin.variant} fallbackAvatar={fallbackAvatar} hoverFlipActive={hovered} {...CARD_PREVIEW} />
        </span>
        <span className="skin-card__label">{skin.label}</span>
        <span className="skin-card__sub">{selected ? 'Seleccionada' : skin.variant === 'slim' ? 'Slim' : 'Classic'}</span>
      </button>
      <div className="skin-card__actions">
        <button type="button" className="skin-card__action" aria-label={named('Editar ')} title="Editar" onClick={onEdit}>
          <PencilIcon />
        </button>
        {!selected && (
          <button type="button" className="skin-card__action" aria-label={named('Eliminar ')} onClick={onDelete}>
            <TrashIcon />
          </button>
        )}
      </div>
    </article>
  );
}

export function DefaultSkinCard({ skin, selected, onSelect }: { skin: DefaultSkin; selected: boolean; onSelect: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      className={`skin-card skin-card--default${selected ? ' is-selected' : ''}`}
      data-skin={skin.id}
      aria-pressed={selected}
      onClick={onSelect}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <span className="skin-card__preview">
        <SkinPreview textureUrl={skin.textureUrl} variant={skin.variant} hoverFlipActive={hovered} {...CARD_PREVIEW} />
      </span>
      <span className="skin-card__label">{skin.name}</span>
    </button>
  );
}

function PencilIcon() {
  return (
    <svg viewBox="0 0 24 24" width="15" height="15" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
      <path d="M4 20h4L19 9l-4-4L4 16z" />
      <path d="M13.5 6.5l4 4" />
    </svg>
  );
}

function TrashIcon() {
  return (
    <svg viewBox="0 0 24 24" width="15" height="15" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
      <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" />
    </svg>
  );
}
