// The friends panel: a drawer over the workspace where the signed-in player sees friends by presence,
// answers and withdraws friend requests, searches players, adds friends, opens a private chat, removes and
// blocks friends. It is a view of the social client and calls only its operations; every failure ends as
// the panel's error line.
import { type ReactNode, type RefObject, useEffect, useRef, useState } from 'react';
import { sentence, useLanguage } from '../i18n/language';
import { ChatIcon, CheckIcon, CloseIcon } from '../shell/icons';
import { failureText } from '../storage/corePort';
import type { SocialState } from './client';
import { isOnline, relativeTime } from './display';
import { BlockIcon, MoreIcon, SearchIcon, UserMinusIcon, UserPlusIcon } from './icons';
import type { FriendRequest, SocialUser } from './model';
import { ListSection, UserRow } from './SocialDisplay';
import './friends.css';

// The client's operations the panel uses; `SocialClient` offers all of them.
export interface FriendsPanelActions {
  searchUsers(query: string): Promise<SocialUser[]>;
  sendFriendRequest(userId: string): Promise<string>;
  answerRequest(requestId: string, accept: boolean): Promise<void>;
  cancelRequest(requestId: string): Promise<void>;
  removeFriend(userId: string): Promise<void>;
  blockUser(userId: string): Promise<void>;
  setSelectedConversationId(conversationId: string | null): void;
}

export type FriendsPanelState = Pick<SocialState, 'friends' | 'requests' | 'sentRequests' | 'conversations'>;

export interface FriendsPanelProps {
  state: FriendsPanelState;
  social: FriendsPanelActions;
  onClose: () => void;
  // The shell shows the chat page; the id is the conversation now selected, or null.
  onOpenChat: (conversationId: string | null) => void;
}

// The exit animation's length: the close callback runs once it has played.
export const CLOSE_DELAY_MS = 240;
export const SEARCH_DELAY_MS = 220;
export const SEARCH_MIN_LENGTH = 2;

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

type Tab = 'friends' | 'requests';

// Focus taken on opening and given back on removal, Escape and the Tab ring, and the delayed close that
// lets the exit animation play (a second request while it plays is ignored).
function useModalDrawer(panel: RefObject<HTMLElement | null>, onClose: () => void): { closing: boolean; requestClose: () => void } {
  const [closing, setClosing] = useState(false);
  const closingRef = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  const requestClose = useRef(() => {
    if (closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      latestClose.current();
    }, CLOSE_DELAY_MS);
  }).current;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      const root = panel.current;
      if (!root) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        requestClose();
        return;
      }
      if (event.key !== 'Tab') return;
      const ring = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
      event.preventDefault();
      if (ring.length === 0) return;
      const at = ring.indexOf(document.activeElement as HTMLElement);
      const next = at === -1 ? (event.shiftKey ? ring.length - 1 : 0) : (at + (event.shiftKey ? -1 : 1) + ring.length) % ring.length;
      ring[next].focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      document.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [panel, requestClose]);

  return { closing, requestClose };
}

function withRelationship(list: SocialUser[], userId: string, relationship: string): SocialUser[] {
  return list.map((user) => (user.id === userId ? { ...user, relationship } : user));
}

export function FriendsPanel({ state, social, onClose, onOpenChat }: FriendsPanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const language = useLanguage();
  const { closing, requestClose } = useModalDrawer(panel, onClose);
  const [tab, setTab] = useState<Tab>('friends');
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SocialUser[]>([]);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);

  // The pending search and a counter that retires replies to older texts.
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searchRun = useRef(0);
  useEffect(
    () => () => {
      searchRun.current += 1;
      if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    },
    [],
  );

  const changeQuery = (text: string) => {
    setQuery(text);
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    searchTimer.current = null;
    const run = ++searchRun.current;
    const trimmed = text.trim();
    if (trimmed.length < SEARCH_MIN_LENGTH) {
      setResults([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    searchTimer.current = setTimeout(() => {
      searchTimer.current = null;
      social
        .searchUsers(trimmed)
        .then((found) => {
          if (run === searchRun.current) setResults(found);
        })
        .catch((failure: unknown) => {
          if (run === searchRun.current) setError(failureText(failure));
        })
        .finally(() => {
          if (run === searchRun.current) setSearching(false);
        });
    }, SEARCH_DELAY_MS);
  };

  // Row actions clear the error first and show their own failure.
  const act = (action: () => Promise<unknown>) => {
    setError(null);
    action().catch((failure: unknown) => setError(failureText(failure)));
  };

  const addFriend = (user: SocialUser) => {
    const previous = typeof user.relationship === 'string' ? user.relationship : 'none';
    setError(null);
    setResults((list) => withRelationship(list, user.id, 'request_sent'));
    social
      .sendFriendRequest(user.id)
      .then((status) => setResults((list) => withRelationship(list, user.id, status === 'accepted' ? 'friend' : 'request_sent')))
      .catch((failure: unknown) => {
        setResults((list) => withRelationship(list, user.id, previous));
        setError(failureText(failure));
      });
  };

  const openChat = (user: SocialUser) => {
    const conversation = state.conversations.find((entry) => entry.kind === 'direct' && entry.peer?.id === user.id);
    const id = conversation ? conversation.id : null;
    social.setSelectedConversationId(id);
    onOpenChat(id);
    requestClose();
  };

  const showResults = query.trim().length >= SEARCH_MIN_LENGTH;
  const online = state.friends.filter(isOnline);
  const offline = state.friends.filter((friend) => !isOnline(friend));
  const received = state.requests.length;

  const iconButton = (label: string, icon: ReactNode, onClick: () => void) => (
    <button type="button" className="friends-panel__icon-button" aria-label={label} onClick={onClick}>
      {icon}
    </button>
  );

  const menuItem = (label: string, icon: ReactNode, action: () => Promise<unknown>, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className={danger ? 'friends-panel__menu-item friends-panel__menu-item--danger' : 'friends-panel__menu-item'}
      onClick={() => {
        setMenuFor(null);
        act(action);
      }}
    >
      {icon}
      {label}
    </button>
  );

  const friendRow = (friend: SocialUser) => {
    const menuOpen = menuFor === friend.id;
    return (
      <UserRow
        key={friend.id}
        user={friend}
        actions={
          <>
            {iconButton(sentence(language, 'Enviar mensaje a ', { value: String(friend.display_name ?? '') }), <ChatIcon />, () => openChat(friend))}
            <button
              type="button"
              className="friends-panel__icon-button"
              aria-label={sentence(language, 'Más acciones para ', { value: String(friend.display_name ?? '') })}
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuFor(menuOpen ? null : friend.id)}
            >
              <MoreIcon />
            </button>
            {menuOpen && (
              <span className="friends-panel__menu" role="menu">
                {menuItem('Eliminar amigo', <UserMinusIcon />, () => social.removeFriend(friend.id))}
                {menuItem('Bloquear', <BlockIcon />, () => social.blockUser(friend.id), true)}
              </span>
            )}
          </>
        }
      />
    );
  };

  const resultAction = (user: SocialUser) => {
    switch (user.relationship) {
      case 'friend':
        return (
          <button type="button" className="friends-panel__text-button" onClick={() => openChat(user)}>
            <ChatIcon />
            Mensaje
          </button>
        );
      case 'request_sent':
        return <span className="friends-panel__state">Enviada</span>;
      case 'request_received':
        return <span className="friends-panel__state">Recibida</span>;
      default:
        return (
          <button type="button" className="friends-panel__text-button" onClick={() => addFriend(user)}>
            <UserPlusIcon />
            Agregar
          </button>
        );
    }
  };

  // A request's row: the other player, "Recibida" or "Enviada" with the request's age, and its actions.
  const requestRow = (request: FriendRequest, fixed: string, actions: ReactNode) => (
    <UserRow
      key={request.id}
      user={request.user}
      subLine={
        <>
          {fixed}
          {' '}
          {relativeTime(request.created_at, Date.now(), language)}
        </>
      }
      actions={actions}
    />
  );

  let content;
  if (showResults) {
    content = (
      <ListSection
        title="Resultados"
        emptyText="No encontramos jugadores con ese nombre."
        rows={results.map((user) => <UserRow key={user.id} user={user} actions={resultAction(user)} />)}
      />
    );
  } else if (tab === 'friends') {
    content = (
      <>
        <ListSection title={<>{'En línea'}{' · '}{online.length}</>} emptyText="Ningún amigo está conectado." rows={online.map(friendRow)} />
        <ListSection
          title={<>{'Desconectados'}{' · '}{offline.length}</>}
          emptyText={online.length === 0 ? 'Busca un jugador para comenzar.' : undefined}
          rows={offline.map(friendRow)}
        />
      </>
    );
  } else {
    content = (
      <>
        <ListSection
          title="Recibidas"
          emptyText="No tienes solicitudes pendientes."
          rows={state.requests.map((request) =>
            requestRow(
              request,
              'Recibida',
              <>
                {iconButton(sentence(language, 'Aceptar a ', { value: String(request.user.display_name ?? '') }), <CheckIcon />, () => act(() => social.answerRequest(request.id, true)))}
                {iconButton(sentence(language, 'Rechazar a ', { value: String(request.user.display_name ?? '') }), <CloseIcon size={16} />, () => act(() => social.answerRequest(request.id, false)))}
              </>,
            ),
          )}
        />
        <ListSection
          title="Enviadas"
          rows={state.sentRequests.map((request) =>
            requestRow(
              request,
              'Enviada',
              <button type="button" className="friends-panel__text-button" onClick={() => act(() => social.cancelRequest(request.id))}>
                <CloseIcon />
                Cancelar
              </button>,
            ),
          )}
        />
      </>
    );
  }

  return (
    <div
      className={closing ? 'friends-panel is-closing' : 'friends-panel'}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <div ref={panel} className="friends-panel__drawer" role="dialog" aria-modal="true" aria-labelledby="friends-panel-title" tabIndex={-1}>
        <header className="friends-panel__header">
          <div>
            <p className="friends-panel__eyebrow">Comunidad</p>
            <h2 id="friends-panel-title" className="friends-panel__title">
              Amigos
            </h2>
          </div>
          <button type="button" className="dialog__close" aria-label="Cerrar amigos" title="Cerrar amigos" onClick={requestClose}>
            <CloseIcon />
          </button>
        </header>
        <div className="friends-panel__tabs" role="tablist" aria-label="Amigos y solicitudes">
          <button type="button" role="tab" className="friends-panel__tab" aria-selected={tab === 'friends'} onClick={() => setTab('friends')}>
            Amigos
            <span className="friends-panel__count">{state.friends.length}</span>
          </button>
          <button type="button" role="tab" className="friends-panel__tab" aria-selected={tab === 'requests'} onClick={() => setTab('requests')}>
            Solicitudes
            {received > 0 && <span className="friends-panel__badge">{received}</span>}
          </button>
        </div>
        <div className="friends-panel__search">
          <SearchIcon />
          <input
            type="text"
            value={query}
            placeholder="Buscar por nickname..."
            aria-label="Buscar por nickname..."
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => changeQuery(event.target.value)}
          />
          {searching && <span className="spinner" role="status" aria-label="Buscando" />}
        </div>
        {error !== null && (
          <p className="friends-panel__error" role="alert">
            {error}
          </p>
        )}
        <div className="friends-panel__content" role={showResults ? undefined : 'tabpanel'}>
          {content}
        </div>
      </div>
    </div>
  );
}
