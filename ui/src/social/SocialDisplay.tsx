// The small social display pieces shared by the friends panel and the chat: avatar with presence dot,
// provider badge, presence line, user row and titled list section. Names and avatars come from other
// players: they are drawn as text and as an image address, never as markup.
import { type ReactNode, useState } from 'react';
import { DiscordMark, MicrosoftMark } from '../shell/icons';
import { PRESENCE_JOIN, avatarInitial, presenceDotLabel, presenceParts, presenceTone } from './display';
import type { SocialUser } from './model';
import './display.css';

export function SocialAvatar({ user, className }: { user: SocialUser; className?: string }) {
  const url = typeof user.avatar_url === 'string' ? user.avatar_url.trim() : '';
  // A picture that fails to load gives way to the letter.
  const [failed, setFailed] = useState<string | null>(null);
  const showImage = url !== '' && failed !== url;
  return (
    <span className={className ? `social-avatar ${className}` : 'social-avatar'}>
      <span className="social-avatar__face">
        {showImage ? (
          <img className="social-avatar__image" src={url} alt="" draggable={false} onError={() => setFailed(url)} />
        ) : (
          <span className="social-avatar__initial" aria-hidden="true">
            {avatarInitial(user.display_name)}
          </span>
        )}
      </span>
      <span className="social-avatar__dot" data-tone={presenceTone(user)} role="img" aria-label={presenceDotLabel(user)} />
    </span>
  );
}

export function ProviderBadge({ provider }: { provider: unknown }) {
  const microsoft = provider === 'microsoft';
  const label = microsoft ? 'Microsoft' : 'Discord';
  return (
    <span className="provider-badge" data-provider={microsoft ? 'microsoft' : 'discord'} role="img" aria-label={label} title={label}>
      {microsoft ? <MicrosoftMark /> : <DiscordMark />}
    </span>
  );
}

// The presence line: "Jugando" stays a text node of its own before the instance's name.
export function presenceLabel(user: SocialUser): ReactNode {
  const { fixed, name } = presenceParts(user);
  return name === null ? (
    fixed
  ) : (
    <>
      {fixed}
      {PRESENCE_JOIN}
      {name}
    </>
  );
}

export interface UserRowProps {
  user: SocialUser;
  // The line below the name; the presence line when none is given.
  subLine?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

export function UserRow({ user, subLine, actions, className }: UserRowProps) {
  return (
    <li className={className ? `user-row ${className}` : 'user-row'} data-user={user.id}>
      <SocialAvatar user={user} />
      <span className="user-row__text">
        <span className="user-row__name-line">
          <span className="user-row__name">{user.display_name}</span>
          <ProviderBadge provider={user.provider} />
        </span>
        <span className="user-row__sub">{subLine ?? presenceLabel(user)}</span>
      </span>
      {actions && <span className="user-row__actions">{actions}</span>}
    </li>
  );
}

export interface ListSectionProps {
  title: ReactNode;
  emptyText?: string;
  rows: ReactNode[];
  className?: string;
}

export function ListSection({ title, emptyText, rows, className }: ListSectionProps) {
  return (
    <section className={className ? `list-section ${className}` : 'list-section'}>
      <h3 className="list-section__title">{title}</h3>
      {rows.length > 0 ? <ul className="list-section__rows">{rows}</ul> : emptyText !== undefined && <p className="list-section__empty">{emptyText}</p>}
    </section>
  );
}
