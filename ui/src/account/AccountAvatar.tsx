// The account's picture on the rail, in the account popover and on the settings page.
import { useEffect, useRef, useState } from 'react';
import { UserIcon } from '../shell/icons';
import { type ProfileLike, avatarCandidates, drawSkinFace, faceSkinUrl, profileText } from './avatar';
import './account.css';

// One texture cell drawn eight times larger.
export const FACE_SIZE = 64;

export interface AccountAvatarProps {
  profile: ProfileLike;
  fallback?: string | null;
  className?: string;
}

interface ShownProps {
  skin: string;
  candidates: string[];
  className: string;
}

function SkinFace({ skin, onFailure }: { skin: string; onFailure: () => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const texture = new Image();
    let live = true;
    texture.onload = () => {
      const context = live ? canvas.current?.getContext('2d') : null;
      if (context) drawSkinFace(context, texture, FACE_SIZE);
    };
    texture.onerror = () => {
      if (live) onFailure();
    };
    texture.src = skin;
    return () => {
      live = false;
    };
  }, [skin, onFailure]);
  return <canvas ref={canvas} className="account-avatar__face" width={FACE_SIZE} height={FACE_SIZE} data-avatar="face" />;
}

// Holds the candidate position and the face's failure; remounted (so both start over) whenever the inputs change.
function ShownAvatar({ skin, candidates, className }: ShownProps) {
  const [faceFailed, setFaceFailed] = useState(false);
  const [position, setPosition] = useState(0);
  const [onFaceFailure] = useState(() => () => setFaceFailed(true));
  let content;
  if (skin !== '' && !faceFailed) {
    content = <SkinFace skin={skin} onFailure={onFaceFailure} />;
  } else if (position < candidates.length) {
    const source = candidates[position];
    content = (
      <img
        className="account-avatar__image"
        src={source}
        alt=""
        draggable={false}
        data-avatar="image"
        onError={() => setPosition((current) => (candidates[current] === source ? current + 1 : current))}
      />
    );
  } else {
    content = (
      <span className="account-avatar__icon" data-avatar="icon">
        <UserIcon />
      </span>
    );
  }
  return (
    <span className={`account-avatar${className ? ` ${className}` : ''}`} aria-hidden="true">
      {content}
    </span>
  );
}

export function AccountAvatar({ profile, fallback, className = '' }: AccountAvatarProps) {
  const skin = faceSkinUrl(profile);
  const candidates = avatarCandidates(profile, fallback);
  const id = typeof profile?.id === 'string' ? profile.id : '';
  const inputs = [id, profileText(profile, 'avatarUrl', 'avatar_url'), skin, fallback ?? ''].join('\n');
  return <ShownAvatar key={inputs} skin={skin} candidates={candidates} className={className} />;
}
