// The chat page: the inbox of conversations beside the open one, with its messages, author menu, typing
// indicator, read mark and composer. A view of the social client: it calls the client's operations and
// keeps only the page's own state (filter, a draft per conversation, sending, composer error, open menu,
// relationship overrides, typing signal timing). Bodies and names from other players are text children,
// never markup.
import { type FormEvent, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { sentence, useLanguage } from '../i18n/language';
import { ChatIcon, CloseIcon, Icon } from '../shell/icons';
import { failureText } from '../storage/corePort';
import {
  CHAT_TEXT,
  DRAFT_LIMIT,
  TYPING_SPACING_MS,
  TYPING_STOP_MS,
  type Relationship,
  applicableRestriction,
  authorColor,
  conversationSubLine,
  filterConversations,
  isDeletedMessage,
  isGroupedMessage,
  messageFullTime,
  messageTime,
  relationshipWith,
  restrictionPieces,
} from './chat';
import type { SocialState } from './client';
import type { Conversation, SocialMessage, SocialUser } from './model';
import { ProviderBadge, SocialAvatar, presenceLabel } from './SocialDisplay';
import './chat.css';

// The client's operations the page uses; `SocialClient` offers all of them.
export interface ChatActions {
  reconnect(): Promise<void>;
  loadMessages(conversationId: string, older: boolean): Promise<void>;
  sendMessage(conversationId: string, text: string): Promise<void>;
  deleteMessage(messageId: string): Promise<void>;
  sendFriendRequest(userId: string): Promise<string>;
  answerRequest(requestId: string, accept: boolean): Promise<void>;
  setConversationMuted(conversationId: string, muted: boolean): Promise<void>;
  sendTyping(conversationId: string, active: boolean): Promise<void>;
  reportMessage(messageId: string, reportedUserId: string, reason: string, details: string): Promise<void>;
  setSelectedConversationId(conversationId: string | null): void;
}

export type ChatState = Pick<
  SocialState,
  | 'capabilities'
  | 'me'
  | 'friends'
  | 'requests'
  | 'sentRequests'
  | 'conversations'
  | 'messages'
  | 'messageCursors'
  | 'selectedConversationId'
  | 'selectedConversation'
  | 'typingByConversation'
  | 'lastReadByConversation'
  | 'restrictions'
  | 'loading'
  | 'error'
  | 'unreadCount'
>;

export interface ChatHubProps {
  state: ChatState;
  social: ChatActions;
  // Back to the library; the shell also clears the selection.
  onBack: () => void;
}

const ignore = () => {};

const GlobeIcon = ({ size = 18 }: { size?: number }) => (
  <Icon size={size}>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M3.5 12h17M12 3.5c2.4 2.5 3.5 5.3 3.5 8.5s-1.1 6-3.5 8.5c-2.4-2.5-3.5-5.3-3.5-8.5s1.1-6 3.5-8.5Z" />
  </Icon>
);
const BackIcon = () => (
  <Icon size={16}>
    <path d="M15 5l-7 7 7 7" />
  </Icon>
);
const BellIcon = ({ muted }: { muted: boolean }) => (
  <Icon size={16}>
    <path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z" />
    <path d="M10 20.5a2 2 0 0 0 4 0" />
    {muted && <path d="M4 4l16 16" />}
  </Icon>
);
const SendIcon = () => (
  <Icon size={16}>
    <path d="M4 12 20 4l-5 16-3-7z" />
    <path d="m12 13 8-9" />
  </Icon>
);
const TrashIcon = () => (
  <Icon size={14}>
    <path d="M5 7h14M10 7V5h4v2M7 7l1 12h8l1-12" />
  </Icon>
);
const FlagIcon = () => (
  <Icon size={14}>
    <path d="M6 21V4M6 4h11l-2 4 2 4H6" />
  </Icon>
);

// Other players' avatars in the chat never tell their presence.
function offline(user: SocialUser): SocialUser {
  return { ...user, presence: { status: 'offline', instance_name: null } };
}

function ConversationIcon({ conversation, className }: { conversation: Conversation; className: string }) {
  if (conversation.kind !== 'global' && conversation.peer) return <SocialAvatar user={conversation.peer} className={className} />;
  return (
    <span className={`${className} chat-hub__global-icon`} aria-hidden="true">
      {conversation.kind === 'global' ? <GlobeIcon /> : <ChatIcon />}
    </span>
  );
}

function TimeStamp({ createdAt }: { createdAt: string }) {
  const language = useLanguage();
  return (
    <time className="chat-message__time" dateTime={createdAt} title={messageFullTime(createdAt, language)}>
      {messageTime(createdAt, Date.now(), language)}
    </time>
  );
}

function Unavailable({ reason, onBack }: { reason: string | null; onBack: () => void }) {
  return (
    <section className="chat-hub chat-hub--unavailable" data-page="chat" aria-labelledby="chat-unavailable-title">
      <div className="chat-unavailable">
        <span className="chat-unavailable__icon" aria-hidden="true">
          <ChatIcon />
        </span>
        <h1 id="chat-unavailable-title" className="chat-unavailable__title">
          Chat no disponible
        </h1>
        <p className="chat-unavailable__text">
          {reason === 'https_required'
            ? 'El servicio social se habilitará cuando el backend use HTTPS.'
            : reason === 'credential_host'
              ? 'El chat y los amigos solo funcionan con la API oficial de la comunidad.'
              : 'Quillon Launcher Social todavía no está habilitado en este servidor.'}
        </p>
        <button type="button" className="page-button" onClick={onBack}>
          Volver a Instancias
        </button>
      </div>
    </section>
  );
}

export function ChatHub({ state, social, onBack }: ChatHubProps) {
  const language = useLanguage();
  const [filter, setFilter] = useState('');
  // Drafts by conversation id: text typed for one conversation never shows in another's composer.
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  // The conversation whose message is being sent.
  const [sendingTo, setSendingTo] = useState<string | null>(null);
  // The composer's last failure and the conversation it belongs to.
  const [composerFailure, setComposerFailure] = useState<{ conversationId: string | null; text: string } | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [overrides, setOverrides] = useState<Record<string, Relationship>>({});
  const [relationshipRunning, setRelationshipRunning] = useState(false);
  // Refs beside the flags: a second Enter or click in the same moment sees the work already running.
  const sendingNow = useRef(false);
  const relationshipNow = useRef(false);
  const lastTyping = useRef(0);
  const stopTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const fieldId = useId();

  const selected = state.selectedConversation;
  const selectedId = selected?.id ?? null;
  const messages = selectedId === null ? [] : (state.messages[selectedId] ?? []);
  const draft = selectedId === null ? '' : (drafts[selectedId] ?? '');
  const composerError = composerFailure !== null && composerFailure.conversationId === selectedId ? composerFailure.text : null;
  const setComposerError = (text: string | null, conversationId: string | null = selectedId) =>
    setComposerFailure(text === null ? null : { conversationId, text });
  const sending = sendingTo !== null && sendingTo === selectedId;
  const setDraftOf = (conversationId: string, text: string) => setDrafts((all) => ({ ...all, [conversationId]: text }));

  // Leaving the page cancels the pending stopped-typing signal.
  useEffect(
    () => () => {
      if (stopTimer.current !== null) clearTimeout(stopTimer.current);
      stopTimer.current = null;
    },
    [],
  );

  // The author menu closes on Escape and on a press anywhere but the menu and its own buttons.
  useEffect(() => {
    if (menuFor === null) return;
    const onPress = (event: Event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest('.chat-author-menu')) return;
      if (target?.closest('[data-menu-for]')?.getAttribute('data-menu-for') === menuFor) return;
      setMenuFor(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenuFor(null);
    };
    document.addEventListener('pointerdown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuFor]);

  // The list follows its end whenever the selection or the number of messages changes.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [selectedId, messages.length]);

  if (!state.capabilities.enabled) return <Unavailable reason={state.capabilities.unavailable_reason} onBack={onBack} />;

  const meId = state.me?.id ?? null;
  const restriction = selected ? applicableRestriction(state.restrictions, selected.kind) : null;
  const canSend = Boolean(selected?.can_send) && restriction === null;
  const ready = canSend && !sending && draft.trim() !== '';

  const cancelStopTimer = () => {
    if (stopTimer.current !== null) clearTimeout(stopTimer.current);
    stopTimer.current = null;
  };
  const sendStopped = (conversationId: string) => {
    lastTyping.current = 0;
    social.sendTyping(conversationId, false).catch(ignore);
  };

  const changeDraft = (text: string) => {
    if (!selected) return;
    const next = text.slice(0, DRAFT_LIMIT);
    const conversationId = selected.id;
    setDraftOf(conversationId, next);
    if (selected.kind !== 'direct') return;
    if (next.trim() === '') {
      sendStopped(conversationId);
    } else if (Date.now() - lastTyping.current > TYPING_SPACING_MS) {
      lastTyping.current = Date.now();
      social.sendTyping(conversationId, true).catch(ignore);
    }
    cancelStopTimer();
    stopTimer.current = setTimeout(() => {
      stopTimer.current = null;
      social.sendTyping(conversationId, false).catch(ignore);
    }, TYPING_STOP_MS);
  };

  const submit = async () => {
    if (!selected || !canSend || draft.trim() === '' || sendingNow.current) return;
    const conversationId = selected.id;
    const direct = selected.kind === 'direct';
    const text = draft;
    sendingNow.current = true;
    setSendingTo(conversationId);
    setComposerError(null);
    try {
      // The draft goes as typed, spaces and all.
      await social.sendMessage(conversationId, text);
      // Only what was sent is cleared: nothing typed there since is lost.
      setDrafts((all) => (all[conversationId] === text ? { ...all, [conversationId]: '' } : all));
      if (direct) {
        cancelStopTimer();
        sendStopped(conversationId);
      }
    } catch (failure) {
      setComposerError(failureText(failure), conversationId);
    } finally {
      sendingNow.current = false;
      setSendingTo(null);
    }
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void submit();
  };

  const onFieldKey = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void submit();
  };

  const relationshipAction = async (user: SocialUser) => {
    setComposerError(null);
    const from = relationshipWith(user.id, state, overrides);
    if (from === 'friend') {
      const conversation = state.conversations.find((entry) => entry.kind === 'direct' && entry.peer?.id === user.id);
      if (!conversation) {
        setComposerError(CHAT_TEXT.notReady);
        return;
      }
      social.setSelectedConversationId(conversation.id);
      setMenuFor(null);
      return;
    }
    if (from === 'request_sent' || relationshipNow.current) return;
    relationshipNow.current = true;
    setRelationshipRunning(true);
    const override = (relationship: Relationship) => setOverrides((all) => ({ ...all, [user.id]: relationship }));
    override('request_sent');
    try {
      if (from === 'request_received') {
        const request = state.requests.find((entry) => entry.user?.id === user.id);
        if (!request) throw new Error(CHAT_TEXT.requestGone);
        await social.answerRequest(request.id, true);
        override('friend');
      } else {
        const status = await social.sendFriendRequest(user.id);
        override(status === 'accepted' ? 'friend' : 'request_sent');
      }
    } catch (failure) {
      override(from);
      setComposerError(failureText(failure));
    } finally {
      relationshipNow.current = false;
      setRelationshipRunning(false);
    }
  };

  const report = (message: SocialMessage) => {
    const details = window.prompt(CHAT_TEXT.reportPrompt, '');
    if (details === null || !message.sender) return;
    social.reportMessage(message.id, message.sender.id, CHAT_TEXT.reportReason, details).catch(ignore);
  };

  const authorMenu = (user: SocialUser) => {
    const relationship = relationshipWith(user.id, state, overrides);
    const label =
      relationship === 'friend' ? 'Enviar mensaje' : relationship === 'request_sent' ? 'Solicitud enviada' : relationship === 'request_received' ? 'Aceptar solicitud' : 'Agregar amigo';
    return (
      <div className="chat-author-menu" role="menu">
        <div className="chat-author-menu__who">
          <SocialAvatar user={offline(user)} />
          <span className="chat-author-menu__text">
            <span className="chat-author-menu__name">{user.display_name}</span>
            <span className="chat-author-menu__provider">{user.provider === 'microsoft' ? 'Microsoft' : 'Discord'}</span>
          </span>
        </div>
        <button
          type="button"
          role="menuitem"
          className="page-button chat-author-menu__action"
          disabled={relationship === 'request_sent' || relationshipRunning}
          onClick={() => void relationshipAction(user)}
        >
          {label}
        </button>
      </div>
    );
  };

  const messageItem = (message: SocialMessage, index: number) => {
    const sender = message.sender;
    const own = sender !== null && sender !== undefined && meId !== null && sender.id === meId;
    const grouped = isGroupedMessage(message, messages[index - 1]);
    const deleted = isDeletedMessage(message);
    const color = selected?.kind === 'global' && sender ? authorColor(String(sender.id)) : undefined;
    const menuOpen = menuFor === message.id;
    // The avatar and the name of another player's message both open that message's author menu.
    const authorButton = (className: string, content: ReactNode) => (
      <button
        type="button"
        className={className}
        aria-label={sentence(language, 'Ver acciones para ', { value: String(sender?.display_name ?? '') })}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        data-menu-for={message.id}
        onClick={() => setMenuFor(menuOpen ? null : message.id)}
        onContextMenu={(event: ReactMouseEvent) => {
          event.preventDefault();
          setMenuFor(message.id);
        }}
      >
        {content}
      </button>
    );
    let author = null;
    if (!grouped && sender) {
      const ownUser = state.me ?? sender;
      author = own ? (
        <div className="chat-message__author" data-author-color={color}>
          <TimeStamp createdAt={message.created_at} />
          <ProviderBadge provider={ownUser.provider} />
          <span className="chat-message__name">{ownUser.display_name}</span>
          <SocialAvatar user={ownUser} className="chat-message__avatar" />
        </div>
      ) : (
        <div className="chat-message__author" data-author-color={color}>
          {authorButton('chat-message__avatar-button', <SocialAvatar user={offline(sender)} className="chat-message__avatar" />)}
          {authorButton('chat-message__name chat-message__name-button', sender.display_name)}
          <ProviderBadge provider={sender.provider} />
          <TimeStamp createdAt={message.created_at} />
        </div>
      );
    }
    return (
      <li
        key={message.id}
        className="chat-message"
        data-message={message.id}
        data-own={own ? 'true' : 'false'}
        data-grouped={grouped ? 'true' : 'false'}
        data-deleted={deleted ? 'true' : 'false'}
      >
        {author}
        <div className="chat-message__bubble">
          <p className="chat-message__body">{deleted ? CHAT_TEXT.deleted : message.body}</p>
          {!deleted && sender && (
            <div className="chat-message__footer">
              {own ? (
                <button type="button" className="chat-message__action" aria-label="Eliminar mensaje" title="Eliminar mensaje" onClick={() => social.deleteMessage(message.id).catch(ignore)}>
                  <TrashIcon />
                </button>
              ) : (
                <button type="button" className="chat-message__action" aria-label="Reportar mensaje" title="Reportar mensaje" onClick={() => report(message)}>
                  <FlagIcon />
                </button>
              )}
            </div>
          )}
        </div>
        {menuOpen && sender && !own && authorMenu(sender)}
      </li>
    );
  };

  const inbox = filterConversations(state.conversations, filter);

  let conversationView;
  if (!selected) {
    conversationView = (
      <div className="chat-hub__none" role="region" aria-label="Ninguna conversación seleccionada">
        <span className="chat-hub__none-icon" aria-hidden="true">
          <ChatIcon />
        </span>
        <p>Ninguna conversación seleccionada</p>
      </div>
    );
  } else {
    const direct = selected.kind === 'direct';
    const peerTyping = direct && state.typingByConversation[selected.id] === true;
    const last = messages[messages.length - 1];
    const read = direct && Boolean(state.lastReadByConversation[selected.id]) && last !== undefined && meId !== null && last.sender?.id === meId;
    const cursor = state.messageCursors[selected.id];
    const typingName = selected.peer?.display_name ?? selected.title;
    conversationView = (
      <div className="chat-conversation" data-conversation={selected.id} data-kind={selected.kind}>
        <header className="chat-conversation__header">
          <button type="button" className="chat-hub__icon-button" aria-label="Cerrar conversación" title="Cerrar conversación" onClick={() => social.setSelectedConversationId(null)}>
            <CloseIcon size={16} />
          </button>
          <ConversationIcon conversation={selected} className="chat-conversation__icon" />
          <div className="chat-conversation__heading">
            <h2 className="chat-conversation__title">{selected.title}</h2>
            <p className="chat-conversation__sub">
              {selected.kind === 'global' ? 'Conversación pública · historial de 30 días' : selected.peer ? presenceLabel(selected.peer) : 'Conversación privada'}
            </p>
          </div>
          <button
            type="button"
            className="chat-hub__icon-button"
            aria-label={selected.muted ? 'Activar avisos' : 'Silenciar conversación'}
            title={selected.muted ? 'Activar avisos' : 'Silenciar conversación'}
            aria-pressed={selected.muted}
            onClick={() => social.setConversationMuted(selected.id, !selected.muted).catch(ignore)}
          >
            <BellIcon muted={selected.muted} />
          </button>
        </header>
        <div className="chat-conversation__list" ref={listRef} aria-live="polite">
          {typeof cursor === 'string' && cursor !== '' && (
            <button type="button" className="page-button chat-conversation__older" onClick={() => social.loadMessages(selected.id, true).catch(ignore)}>
              Cargar mensajes anteriores
            </button>
          )}
          {messages.length === 0 ? (
            <div className="chat-conversation__empty">
              <p className="chat-conversation__empty-title">Sin mensajes todavía</p>
              {canSend && <p>Escribe el primero para comenzar.</p>}
            </div>
          ) : (
            <ol className="chat-messages">{messages.map(messageItem)}</ol>
          )}
          {peerTyping && (
            <p className="chat-typing">
              <span className="chat-typing__dots" aria-hidden="true">
                <span />
                <span />
                <span />
              </span>
              <span>
                <span className="chat-typing__name">{typingName}</span>
                {' está escribiendo'}
              </span>
            </p>
          )}
          {read && <p className="chat-read">Leído</p>}
        </div>
        <form className="chat-composer" onSubmit={onSubmit}>
          {restriction ? (
            <div className="chat-composer__alert" role="alert">
              <strong>Acceso al chat restringido</strong>
              <span>{restrictionPieces(restriction, language).map((piece, index) => <span key={index}>{piece}</span>)}</span>
            </div>
          ) : (
            <>
              {composerError !== null && (
                <div className="chat-composer__alert" role="alert">
                  <strong>No se pudo enviar el mensaje</strong>
                  <span>{composerError}</span>
                </div>
              )}
              {!selected.can_send && <p className="chat-composer__note">Esta conversación es de solo lectura hasta que vuelvan a ser amigos.</p>}
            </>
          )}
          <div className="chat-composer__row">
            <label className="chat-hub__hidden" htmlFor={fieldId}>
              {'Mensaje para '}
              {selected.title}
            </label>
            <textarea
              id={fieldId}
              className="chat-composer__field"
              rows={1}
              maxLength={DRAFT_LIMIT}
              value={draft}
              disabled={sending || !canSend}
              placeholder={restriction ? 'Chat restringido por moderación' : canSend ? sentence(language, 'Mensaje para ', { value: String(selected.title ?? '') }) : 'Conversación de solo lectura'}
              onChange={(event) => changeDraft(event.target.value)}
              onKeyDown={onFieldKey}
            />
            <span className="chat-composer__counter">
              {draft.length}/{DRAFT_LIMIT}
            </span>
            <button type="submit" className="chat-composer__send" aria-label="Enviar mensaje" title="Enviar mensaje" disabled={!ready}>
              {sending ? <span className="spinner" aria-hidden="true" /> : <SendIcon />}
            </button>
          </div>
        </form>
      </div>
    );
  }

  return (
    <section className="chat-hub" data-page="chat" aria-label="Chat de Quillon Launcher">
      <aside className="chat-inbox">
        <header className="chat-inbox__header">
          <button type="button" className="chat-hub__icon-button" aria-label="Volver a Instancias" title="Volver a Instancias" onClick={onBack}>
            <BackIcon />
          </button>
          <div className="chat-inbox__heading">
            <p className="chat-inbox__eyebrow">Comunidad</p>
            <h1 className="chat-inbox__title">Chat</h1>
          </div>
          {state.unreadCount > 0 && <span className="chat-hub__count">{state.unreadCount}</span>}
        </header>
        <input
          type="search"
          className="page-search chat-inbox__filter"
          value={filter}
          placeholder="Buscar conversación..."
          aria-label="Buscar conversación..."
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => setFilter(event.target.value)}
        />
        {state.loading && state.conversations.length === 0 && (
          <p className="chat-inbox__status" role="status">
            <span className="spinner" aria-hidden="true" />
            Cargando conversaciones...
          </p>
        )}
        {state.error !== null && (
          <div className="chat-inbox__error" role="alert">
            <p>{state.error}</p>
            <button type="button" className="page-button" onClick={() => social.reconnect().catch(ignore)}>
              Reintentar
            </button>
          </div>
        )}
        <ul className="chat-inbox__rows">
          {inbox.map((conversation) => (
            <li key={conversation.id}>
              <button
                type="button"
                className="chat-inbox__row"
                data-conversation={conversation.id}
                aria-current={conversation.id === selectedId ? 'true' : undefined}
                onClick={() => social.setSelectedConversationId(conversation.id)}
              >
                <ConversationIcon conversation={conversation} className="chat-inbox__icon" />
                <span className="chat-inbox__text">
                  <span className="chat-inbox__name">{conversation.title}</span>
                  <span className="chat-inbox__sub">{conversationSubLine(conversation)}</span>
                </span>
                {conversation.unread_count > 0 && <span className="chat-hub__count">{conversation.unread_count}</span>}
              </button>
            </li>
          ))}
        </ul>
      </aside>
      <div className="chat-hub__main">{conversationView}</div>
    </section>
  );
}
