// The instance's artwork and its player count, shared by the library cards and the instance page.
import { memo, useState } from 'react';
import { createPortal } from 'react-dom';
import { type InstanceRecord, hasCustomArt, instanceArtOf, instanceArtSetOf, serverKindOf } from './look';

const LockIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" aria-hidden="true" focusable="false">
    <rect x="5" y="11" width="14" height="9" rx="2" />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </svg>
);

export const PeopleIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" aria-hidden="true" focusable="false">
    <circle cx="9" cy="8" r="3.2" />
    <path d="M3 19c.6-3.2 3-5 6-5s5.4 1.8 6 5" />
    <circle cx="17" cy="9" r="2.4" />
    <path d="M16.5 14.2c2.3.2 4 1.7 4.5 4.3" />
  </svg>
);

interface ArtworkProps {
  instance: InstanceRecord;
  light: boolean;
  className?: string;
  // The widest the picture is drawn, in CSS pixels, where that is far below its own 1880: the browser then
  // takes the smallest copy of the key art that is sharp at that width on this screen.
  shownWidth?: number;
}

function ArtworkView({ instance, light, className = '', shownWidth }: ArtworkProps) {
  const [failed, setFailed] = useState(false);
  const srcSet = shownWidth ? instanceArtSetOf(instance, light) : null;
  return (
    <div className={`instance-artwork ${hasCustomArt(instance) ? 'has-custom-art' : 'has-key-art'} ${className}`.trim()} aria-hidden="true">
      {!failed && (
        <img
          src={instanceArtOf(instance, light)}
          {...(srcSet ? { srcSet, sizes: `${shownWidth}px` } : {})}
          alt=""
          width={1880}
          height={1128}
          decoding="async"
          draggable={false}
          onError={() => setFailed(true)}
        />
      )}
      <div className="instance-artwork__shade" />
      {instance.access_locked === true && (
        <div className="instance-artwork__lock">
          <LockIcon />
          <span>Solo Microsoft</span>
        </div>
      )}
    </div>
  );
}

// Drawn again only when what the picture depends on changes, so list reloads and status refreshes keep
// the same image element.
export const InstanceArtwork = memo(
  ArtworkView,
  (before, after) =>
    before.className === after.className &&
    before.shownWidth === after.shownWidth &&
    before.light === after.light &&
    before.instance.uuid === after.instance.uuid &&
    before.instance.thumbnail_uid === after.instance.thumbnail_uid &&
    before.instance.access_locked === after.instance.access_locked &&
    serverKindOf(before.instance) === serverKindOf(after.instance),
);

export function playerCountOf(instance: InstanceRecord): number {
  const n = Number(instance.online_players);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export function PlayerCount({ instance }: { instance: InstanceRecord }) {
  const n = playerCountOf(instance);
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  return (
    <span
      className="player-count"
      role="status"
      aria-live="polite"
      aria-label={n === 1 ? '1 jugador activo' : `${n} jugadores activos`}
      onMouseEnter={(event) => setAnchor(event.currentTarget.getBoundingClientRect())}
      onMouseLeave={() => setAnchor(null)}
    >
      <PeopleIcon />
      <span>{n}</span>
      <span> jugadores</span>
      {anchor &&
        createPortal(
          <span className="player-count__tooltip" role="tooltip" style={{ left: anchor.left + anchor.width / 2, top: anchor.top - 8 }}>
            <span>Jugadores en línea: </span>
            <span>{n}</span>
          </span>,
          document.body,
        )}
    </span>
  );
}
