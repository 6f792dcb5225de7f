// The account popover opened from the rail: who plays, the optional Discord link and sign-out.
import { useEffect, useRef } from 'react';
import { CloseIcon } from '../shell/icons';
import type { CorePort } from '../storage/corePort';
import type { StoredProfile } from '../storage/profile';
import { AccountAvatar } from './AccountAvatar';
import { DiscordCommunityCard } from './DiscordCommunityCard';

export interface AccountPopoverProps {
  backendUrl: string;
  name: string;
  avatar?: string;
  profile: StoredProfile;
  provider: string;
  core: CorePort;
  onClose: () => void;
  onSignOut: () => void;
}

export function AccountPopover({ backendUrl, name, avatar, profile, provider, core, onClose, onSignOut }: AccountPopoverProps) {
  const root = useRef<HTMLDivElement>(null);
  // Focus moves into the popover when it opens and back to where it was when it closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    root.current?.querySelector<HTMLElement>('button')?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div
      ref={root}
      className="account-popover"
      role="dialog"
      aria-label="Cuenta"
    >
      <div className="dialog__header">
        <span />
        <h2 className="dialog__title">Cuenta</h2>
        <button type="button" className="dialog__close" aria-label="Cerrar" title="Cerrar" onClick={onClose}>
          <CloseIcon />
        </button>
      </div>
      <div className="account-popover__who">
        <AccountAvatar profile={profile} fallback={avatar} className="account-avatar--popover" />
        <div>
          <p className="account-popover__name">{name}</p>
          <p className="account-popover__provider">Sesión activa</p>
        </div>
      </div>
      <DiscordCommunityCard backendUrl={backendUrl} core={core} />
      <p className="account-popover__provider account-popover__plays">
        {'Juegas con tu cuenta '}
        {provider === 'discord' ? 'Discord' : 'Microsoft'}
        {' de Minecraft Java.'}
      </p>
      <button
        type="button"
        className="button"
        onClick={() => {
          onClose();
          onSignOut();
        }}
      >
        Cerrar sesión
      </button>
    </div>
  );
}
