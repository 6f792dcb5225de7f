// The navigation rail: the sections, the recently played instances and the help, settings and account
// buttons. Every button carries its label as accessible name and shows it as a tooltip.
import { type ReactNode, useState } from 'react';
import { AccountAvatar } from '../account/AccountAvatar';
import { type Page, type RecentEntry, badgeText, initialsOf } from './model';
import { instanceIconOf, serverKindOf } from './instanceLook';
import {
  ChatIcon,
  DownloadIcon,
  GuideIcon,
  HelpIcon,
  HomeIcon,
  SettingsIcon,
  SkinIcon,
  StoreIcon,
} from './icons';

interface RailButtonProps {
  label: string;
  active?: boolean;
  disabled?: boolean;
  className?: string;
  badge?: string | null;
  onClick: () => void;
  children: ReactNode;
  brand?: string;
}

function RailButton({ label, active = false, disabled = false, className = '', badge, onClick, children, brand }: RailButtonProps) {
  return (
    <li className="rail__item" data-brand={brand}>
      <button
        type="button"
        className={`rail__button${className}`}
        aria-label={label}
        aria-current={active ? 'page' : undefined}
        disabled={disabled}
        onClick={onClick}
      >
        {children}
        {badge && (
          <span className="rail__badge" aria-hidden="true">
            {badge}
          </span>
        )}
      </button>
      <span className="rail__tooltip" aria-hidden="true">
        {label}
      </span>
    </li>
  );
}

function RecentIcon({ entry }: { entry: RecentEntry }) {
  const [failed, setFailed] = useState(false);
  const source = instanceIconOf(entry.instance, entry.edition);
  return (
    <span className="recent-icon" data-brand={serverKindOf(entry.instance)}>
      {initialsOf(entry.instance.display_name)}
      {source && !failed && <img src={source} alt="" draggable={false} onError={() => setFailed(true)} />}
    </span>
  );
}

export interface RailProps {
  page: Page;
  provider: string;
  socialEnabled: boolean;
  unreadCount: number;
  recent: RecentEntry[];
  selectedId: string | undefined;
  runningId: string | undefined;
  accountProfile: Record<string, unknown> | null;
  onNavigate: (page: Page) => void;
  onOpenChat: () => void;
  onOpenRecent: (entry: RecentEntry) => void;
  onToggleAccount: () => void;
}

export function Rail(props: RailProps) {
  const { page, onNavigate } = props;
  const section = (target: Page, label: string, icon: ReactNode, extra: Partial<RailButtonProps> = {}) => (
    <RailButton label={label} active={page === target} onClick={() => onNavigate(target)} {...extra}>
      {icon}
    </RailButton>
  );
  return (
    <nav className="rail" aria-label="Navegación principal">
      <ul className="rail__group" aria-label="Secciones">
        {section('home', 'Inicio', <HomeIcon />)}
        {section('avatar', 'Skins', <SkinIcon />, { disabled: props.provider !== 'microsoft' })}
        {props.socialEnabled && (
          <RailButton label="Chat" active={page === 'chat'} badge={badgeText(props.unreadCount)} onClick={props.onOpenChat}>
            <ChatIcon />
          </RailButton>
        )}
        {section('store', 'Tienda', <StoreIcon />)}
        {section('downloads', 'Descargas', <DownloadIcon />)}
        {section('guides', 'Guías', <GuideIcon />)}
      </ul>
      {props.recent.length > 0 && (
        <>
          <hr className="rail__separator" />
          <ul className="rail__group" aria-label="Instancias jugadas recientemente">
            {props.recent.map((entry) => (
              <RailButton
                key={entry.instance.uuid}
                label={entry.instance.display_name}
                className=" rail__button--recent"
                active={(page === 'detail' && props.selectedId === entry.instance.uuid) || props.runningId === entry.instance.uuid}
                onClick={() => props.onOpenRecent(entry)}
              >
                <RecentIcon entry={entry} />
              </RailButton>
            ))}
          </ul>
          <hr className="rail__separator" />
        </>
      )}
      <ul className="rail__group rail__group--actions">
        {section('help', 'Ayuda', <HelpIcon />)}
        {section('settings', 'Ajustes', <SettingsIcon />)}
        <RailButton label="Cuenta" onClick={props.onToggleAccount}>
          <AccountAvatar profile={props.accountProfile} className="rail__avatar" />
        </RailButton>
      </ul>
    </nav>
  );
}
