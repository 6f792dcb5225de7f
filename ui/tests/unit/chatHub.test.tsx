// @vitest-environment jsdom
import { act } from 'react';
import { type Mock, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authorColor, isGroupedMessage, messageTime, restrictionApplies, restrictionText } from '../../src/social/chat';
import { type ChatActions, ChatHub, type ChatState } from '../../src/social/ChatHub';
import { type Conversation, DEFAULT_CAPABILITIES, type Restriction, type SocialMessage, type SocialUser } from '../../src/social/model';
import { mount } from './mount';

// ---- pure rules ----

describe('restrictionApplies', () => {
  const NOW = Date.parse('2026-03-10T12:00:00Z');
  const restriction = (scope: string, expires_at?: string | null): Restriction => ({ id: 'r1', scope, reason: 'spam', expires_at });
  const rows: Array<[string, Restriction, string, boolean]> = [
    ['global scope in the global chat', restriction('global'), 'global', true],
    ['global scope in a private conversation', restriction('global'), 'direct', false],
    ['direct scope in a private conversation', restriction('direct'), 'direct', true],
    ['direct scope in the global chat', restriction('direct'), 'global', false],
    ['all in the global chat', restriction('all'), 'global', true],
    ['all in a private conversation', restriction('all'), 'direct', true],
    ['all with a future expiry', restriction('all', '2026-03-10T12:00:01Z'), 'direct', true],
    ['all expired a second ago', restriction('all', '2026-03-10T11:59:59Z'), 'global', false],
    ['all expiring right now', restriction('all', '2026-03-10T12:00:00Z'), 'global', false],
    ['global with an unreadable expiry', restriction('global', 'mañana'), 'global', false],
  ];
  it.each(rows)('%s', (_name, entry, kind, applies) => {
    expect(restrictionApplies(entry, kind, NOW)).toBe(applies);
  });

  it('the composer sentence names the scope, the reason and a permanent restriction', () => {
    expect(restrictionText({ id: 'r', scope: 'direct', reason: 'insultos', expires_at: null })).toBe(
      'No puedes usar los mensajes privados. Motivo: insultos. Restricción permanente.',
    );
    expect(restrictionText({ id: 'r', scope: 'otro', reason: 'spam' })).toBe('No puedes usar el chat global. Motivo: spam. Restricción permanente.');
    expect(restrictionText({ id: 'r', scope: 'all', reason: 'spam', expires_at: '2026-03-11T10:30:00Z' })).toMatch(/^No puedes usar todo el chat\. Motivo: spam\. Hasta .*2026.*\.$/);
  });
});

describe('isGroupedMessage', () => {
  const at = (sender: string | null, date: Date): SocialMessage => ({
    id: `m-${date.getTime()}`,
    sender: sender === null ? null : { id: sender, display_name: sender },
    body: 'hola',
    created_at: date.toISOString(),
  });
  const base = new Date(2026, 2, 10, 15, 0, 0);
  const later = (ms: number) => new Date(base.getTime() + ms);
  const rows: Array<[string, SocialMessage | undefined, SocialMessage, boolean]> = [
    ['same sender, exactly five minutes later', at('u1', base), at('u1', later(300_000)), true],
    ['same sender, the same second', at('u1', base), at('u1', base), true],
    ['same sender, five minutes and one second later', at('u1', base), at('u1', later(301_000)), false],
    ['another sender a minute later', at('u1', base), at('u2', later(60_000)), false],
    ['after a message without sender', at(null, base), at('u1', later(60_000)), false],
    ['the first message', undefined, at('u1', base), false],
    ['same sender, earlier than the previous one', at('u1', later(60_000)), at('u1', base), false],
    ['across local midnight, two minutes apart', at('u1', new Date(2026, 2, 10, 23, 59, 0)), at('u1', new Date(2026, 2, 11, 0, 1, 0)), false],
  ];
  it.each(rows)('%s', (_name, previous, message, grouped) => {
    expect(isGroupedMessage(message, previous)).toBe(grouped);
  });
});

describe('authorColor', () => {
  // Worked by hand with exact integers: h = (h * 31 + unit) mod 2^32 at every step, then h mod 8.
  const rows: Array<[string, string]> = [
    ['a', '1'], // 97
    ['u-me', '0'], // 3532272
    ['u-cedro', '7'], // 2141564583
    ['u-nube', '2'], // 3394561698: above 2^31, a signed wrap would give a negative index
    ['u-roble', '6'], // 2155713190
    ['0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b', '4'], // 2370736908: without the wrap at each step the float product loses digits
    ['😀', '3'], // two UTF-16 units: 0xD83D * 31 + 0xDE00 = 1772899
  ];
  it.each(rows)('%s gives shade %s', (id, shade) => {
    expect(authorColor(id)).toBe(shade);
  });
});

describe('messageTime', () => {
  it('shows the hour today, day and month this year, and the year otherwise', () => {
    const now = new Date(2026, 2, 10, 18, 0).getTime();
    expect(messageTime(new Date(2026, 2, 10, 9, 5).toISOString(), now)).toMatch(/^09:05/);
    const thisYear = messageTime(new Date(2026, 0, 4, 9, 5).toISOString(), now);
    expect(thisYear).toMatch(/^04/);
    expect(thisYear).not.toContain('2026');
    expect(messageTime(new Date(2025, 11, 31, 9, 5).toISOString(), now)).toContain('2025');
    expect(messageTime('no es una fecha', now)).toBe('');
  });

  it.each([
    { language: 'es', want: /^04.ene/ },
    { language: 'en', want: /^04 Jan/ },
    { language: 'fr', want: /^04 janv/ },
  ])('writes the month in the page language: $language', ({ language, want }) => {
    const now = new Date(2026, 2, 10, 18, 0).getTime();
    expect(messageTime(new Date(2026, 0, 4, 9, 5).toISOString(), now, language)).toMatch(want);
  });
});

// ---- the page ----

const NOW = new Date(2026, 2, 10, 18, 0, 0).getTime();
const minutesAgo = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

const ME: SocialUser = { id: 'u-me', display_name: 'Arboleda', provider: 'microsoft', presence: { status: 'launcher', instance_name: null } };
const NUBE: SocialUser = { id: 'u-nube', display_name: 'Nube', provider: 'discord', presence: { status: 'online', instance_name: null } };
const ROBLE: SocialUser = { id: 'u-roble', display_name: 'Roble', provider: 'microsoft' };

const GLOBAL: Conversation = { id: 'c-global', kind: 'global', title: 'Global', last_message: null, unread_count: 0, muted: false, can_send: true };
const DIRECT: Conversation = { id: 'c-nube', kind: 'direct', title: 'Nube', peer: NUBE, last_message: null, unread_count: 0, muted: false, can_send: true };

const message = (id: string, sender: SocialUser | null, body: string, minutes: number, extra: Partial<SocialMessage> = {}): SocialMessage => ({
  id,
  sender,
  body,
  created_at: minutesAgo(minutes),
  ...extra,
});

function chatState(selected: Conversation | null, fields: Partial<ChatState> = {}): ChatState {
  const conversations = fields.conversations ?? [GLOBAL, DIRECT];
  return {
    capabilities: { ...DEFAULT_CAPABILITIES, enabled: true, unavailable_reason: null },
    me: ME,
    friends: [NUBE],
    requests: [],
    sentRequests: [],
    conversations,
    messages: {},
    messageCursors: {},
    selectedConversationId: selected?.id ?? null,
    selectedConversation: selected,
    typingByConversation: {},
    lastReadByConversation: {},
    restrictions: [],
    loading: false,
    error: null,
    unreadCount: 0,
    ...fields,
  };
}

type FakeSocial = { [K in keyof ChatActions]: Mock<ChatActions[K]> };

function fakeSocial(): FakeSocial {
  return {
    reconnect: vi.fn<ChatActions['reconnect']>(() => Promise.resolve()),
    loadMessages: vi.fn<ChatActions['loadMessages']>(() => Promise.resolve()),
    sendMessage: vi.fn<ChatActions['sendMessage']>(() => Promise.resolve()),
    deleteMessage: vi.fn<ChatActions['deleteMessage']>(() => Promise.resolve()),
    sendFriendRequest: vi.fn<ChatActions['sendFriendRequest']>(() => Promise.resolve('pending')),
    answerRequest: vi.fn<ChatActions['answerRequest']>(() => Promise.resolve()),
    setConversationMuted: vi.fn<ChatActions['setConversationMuted']>(() => Promise.resolve()),
    sendTyping: vi.fn<ChatActions['sendTyping']>(() => Promise.resolve()),
    reportMessage: vi.fn<ChatActions['reportMessage']>(() => Promise.resolve()),
    setSelectedConversationId: vi.fn<ChatActions['setSelectedConversationId']>(),
  };
}

async function open(state: ChatState, social = fakeSocial()) {
  const onBack = vi.fn();
  const mounted = await mount(<ChatHub state={state} social={social} onBack={onBack} />);
  const $ = <E extends Element = HTMLElement>(selector: string) => mounted.host.querySelector<E & Element>(selector);
  const field = () => $<HTMLTextAreaElement>('textarea')!;
  const button = (name: string) => {
    const found = [...mounted.host.querySelectorAll('button')].find((element) => (element.getAttribute('aria-label') ?? element.textContent?.trim()) === name);
    if (!found) throw new Error(`no button "${name}"`);
    return found;
  };
  const type = (text: string) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field(), text);
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
  const press = (init: KeyboardEventInit) =>
    act(async () => {
      const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
      field().dispatchEvent(event);
      return event.defaultPrevented;
    });
  const rerender = (next: ChatState) => mounted.rerender(<ChatHub state={next} social={social} onBack={onBack} />);
  return { ...mounted, social, onBack, $, field, button, type, press, rerender, text: () => mounted.host.textContent ?? '' };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('ChatHub', () => {
  it.each([
    ['https_required', 'El servicio social se habilitará cuando el backend use HTTPS.'],
    ['not_configured', 'Quillon Launcher Social todavía no está habilitado en este servidor.'],
    ['credential_host', 'El chat y los amigos solo funcionan con la API oficial de la comunidad.'],
  ])('with the service disabled (%s) shows the notice page only', async (reason, line) => {
    const state = chatState(GLOBAL, { capabilities: { ...DEFAULT_CAPABILITIES, enabled: false, unavailable_reason: reason } });
    const page = await open(state);
    expect(page.$('h1')?.textContent).toBe('Chat no disponible');
    expect(page.$('p')?.textContent).toBe(line);
    expect(page.$('input')).toBeNull();
    expect(page.$('textarea')).toBeNull();
    expect(page.$('.chat-inbox')).toBeNull();
    await act(async () => page.button('Volver a Instancias').click());
    expect(page.onBack).toHaveBeenCalledTimes(1);
  });

  it('the inbox filters by title in locale lower case and shows each row its sub-line and unread count', async () => {
    const conversations: Conversation[] = [
      GLOBAL,
      { ...DIRECT, unread_count: 3, last_message: message('m1', NUBE, '¿Jugamos?', 2) },
      { ...DIRECT, id: 'c-roble', title: 'ÁRBOL Roble', peer: ROBLE, last_message: message('m2', ROBLE, 'x', 1, { body: null, deleted: true }) },
    ];
    const page = await open(chatState(null, { conversations, unreadCount: 3 }));
    const rows = () => [...page.host.querySelectorAll('.chat-inbox__row')].map((row) => `${row.querySelector('.chat-inbox__name')?.textContent} | ${row.querySelector('.chat-inbox__sub')?.textContent} | ${row.querySelector('.chat-hub__count')?.textContent ?? ''}`);
    expect(rows()).toEqual(['Global | Todos los jugadores de Quillon Launcher | ', 'Nube | ¿Jugamos? | 3', 'ÁRBOL Roble | Mensaje eliminado | ']);
    expect(page.$('.chat-inbox__header .chat-hub__count')?.textContent).toBe('3');
    expect(page.$('[aria-label="Ninguna conversación seleccionada"]')).not.toBeNull();
    const filter = page.$<HTMLInputElement>('input')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(filter, '  árbol ');
      filter.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(rows()).toEqual(['ÁRBOL Roble | Mensaje eliminado | ']);
    await act(async () => (page.$('.chat-inbox__row') as HTMLButtonElement).click());
    expect(page.social.setSelectedConversationId).toHaveBeenCalledWith('c-roble');
  });

  it('an error shows its text and "Reintentar" runs reconnect; loading shows the spinner line while nothing is listed', async () => {
    const page = await open(chatState(null, { conversations: [], loading: true, error: 'backend no responde' }));
    expect(page.text()).toContain('Cargando conversaciones...');
    expect(page.$('.chat-inbox__error p')?.textContent).toBe('backend no responde');
    page.social.reconnect.mockRejectedValueOnce(new Error('otra vez'));
    await act(async () => page.button('Reintentar').click());
    expect(page.social.reconnect).toHaveBeenCalledTimes(1);
  });

  it('groups messages, colours the global chat by author and shows bodies as typed text', async () => {
    const messages = [
      message('m1', NUBE, 'hola', 12),
      message('m2', NUBE, '<script>alert(1)</script>', 8),
      message('m3', ROBLE, '¿qué tal?', 7),
      message('m4', ME, 'bien', 6),
      message('m5', ME, 'x', 5, { body: null, deleted: true }),
    ];
    const page = await open(chatState(GLOBAL, { messages: { 'c-global': messages } }));
    const items = [...page.host.querySelectorAll('.chat-message')].map((item) => [
      item.getAttribute('data-message'),
      item.getAttribute('data-grouped'),
      item.getAttribute('data-own'),
      item.querySelector('.chat-message__author')?.getAttribute('data-author-color') ?? null,
      item.querySelector('.chat-message__body')?.textContent,
      [...item.querySelectorAll('.chat-message__footer button')].map((button) => button.getAttribute('aria-label')).join(','),
    ]);
    expect(items).toEqual([
      ['m1', 'false', 'false', '2', 'hola', 'Reportar mensaje'],
      ['m2', 'true', 'false', null, '<script>alert(1)</script>', 'Reportar mensaje'],
      ['m3', 'false', 'false', '6', '¿qué tal?', 'Reportar mensaje'],
      ['m4', 'false', 'true', '0', 'bien', 'Eliminar mensaje'],
      ['m5', 'true', 'true', null, 'Mensaje eliminado', ''],
    ]);
    expect(page.host.querySelector('script')).toBeNull();
    expect(page.$('.chat-conversation__sub')?.textContent).toBe('Conversación pública · historial de 30 días');
    // Other players' avatars never tell their presence.
    expect(page.$('[data-message="m1"] .social-avatar__dot')?.getAttribute('data-tone')).toBe('offline');
  });

  it('a private conversation has no author colours and shows the peer typing and the read mark', async () => {
    const messages = [message('m1', NUBE, 'hola', 3), message('m2', ME, 'hola Nube', 2)];
    const state = chatState(DIRECT, { messages: { 'c-nube': messages }, typingByConversation: { 'c-nube': true }, lastReadByConversation: { 'c-nube': 'm2' } });
    const page = await open(state);
    expect(page.host.querySelector('[data-author-color]')).toBeNull();
    expect(page.$('.chat-typing')?.textContent).toBe('Nube está escribiendo');
    expect(page.$('.chat-read')?.textContent).toBe('Leído');
    expect(page.$('.chat-conversation__sub')?.textContent).toBe('En línea');

    // The peer writes: the last message is no longer the player's own, the mark goes.
    await page.rerender({ ...state, typingByConversation: { 'c-nube': false }, messages: { 'c-nube': [...messages, message('m3', NUBE, '¡ya!', 1)] } });
    expect(page.$('.chat-read')).toBeNull();
    expect(page.$('.chat-typing')).toBeNull();
  });

  it('a 600-character paste keeps 500 characters and the counter reads 500/500', async () => {
    const page = await open(chatState(GLOBAL));
    await page.type('a'.repeat(600));
    expect(page.field().value).toHaveLength(500);
    expect(page.$('.chat-composer__counter')?.textContent).toBe('500/500');
  });

  it('the global chat sends no typing signals', async () => {
    const page = await open(chatState(GLOBAL));
    await page.type('h');
    await page.type('ho');
    await page.type('');
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(page.social.sendTyping).not.toHaveBeenCalled();
  });

  it('a private conversation spaces typing signals by more than 2 s and stops 2.5 s after the last change', async () => {
    const page = await open(chatState(DIRECT));
    const signals = () => page.social.sendTyping.mock.calls.map(([id, active]) => `${id}:${active}`);
    await page.type('h');
    expect(signals()).toEqual(['c-nube:true']);
    await act(async () => vi.advanceTimersByTime(2000));
    await page.type('ho');
    expect(signals()).toEqual(['c-nube:true']);
    await act(async () => vi.advanceTimersByTime(1));
    await page.type('hol');
    expect(signals()).toEqual(['c-nube:true', 'c-nube:true']);
    await act(async () => vi.advanceTimersByTime(2499));
    expect(signals()).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1));
    expect(signals()).toEqual(['c-nube:true', 'c-nube:true', 'c-nube:false']);
    // Clearing the field says so at once, and the next letter is a new start.
    await page.type('   ');
    expect(signals().slice(3)).toEqual(['c-nube:false']);
    await page.type('   y');
    expect(signals().slice(3)).toEqual(['c-nube:false', 'c-nube:true']);
  });

  it('Enter sends the draft untrimmed and then the stop signal; Shift+Enter and a composing Enter do not send', async () => {
    const page = await open(chatState(DIRECT));
    await page.type('  hola  ');
    expect(await page.press({ shiftKey: true })).toBe(false);
    expect(await page.press({ isComposing: true })).toBe(false);
    expect(page.social.sendMessage).not.toHaveBeenCalled();
    page.social.sendTyping.mockClear();
    expect(await page.press({})).toBe(true);
    expect(page.social.sendMessage).toHaveBeenCalledWith('c-nube', '  hola  ');
    expect(page.field().value).toBe('');
    expect(page.social.sendTyping.mock.calls).toEqual([['c-nube', false]]);
    // A blank draft is not sent.
    await page.type('   ');
    await page.press({});
    expect(page.social.sendMessage).toHaveBeenCalledTimes(1);
  });

  it('a failed send shows its text under "No se pudo enviar el mensaje" and keeps the draft', async () => {
    const page = await open(chatState(GLOBAL));
    page.social.sendMessage.mockRejectedValueOnce(new Error('Fuiste restringido del chat global'));
    await page.type('hola');
    await act(async () => page.button('Enviar mensaje').click());
    expect(page.$('.chat-composer__alert')?.textContent).toBe('No se pudo enviar el mensajeFuiste restringido del chat global');
    expect(page.field().value).toBe('hola');
  });

  it.each([
    ['a global restriction restricts the global chat', GLOBAL, 'global', true],
    ['a global restriction leaves a private conversation open', DIRECT, 'global', false],
    ['an "all" restriction restricts a private conversation', DIRECT, 'all', true],
  ])('%s', async (_name, conversation, scope, restricted) => {
    const page = await open(chatState(conversation, { restrictions: [{ id: 'r1', scope, reason: 'spam', expires_at: null }] }));
    expect(page.field().disabled).toBe(restricted);
    expect(page.field().placeholder).toBe(restricted ? 'Chat restringido por moderación' : `Mensaje para ${conversation.title}`);
    expect(page.$('[role="alert"]')?.textContent ?? null).toBe(restricted ? `Acceso al chat restringido${restrictionText({ id: 'r1', scope, reason: 'spam' })}` : null);
  });

  it('a read-only conversation says so and disables the field and the send button', async () => {
    const page = await open(chatState({ ...DIRECT, can_send: false }));
    expect(page.text()).toContain('Esta conversación es de solo lectura hasta que vuelvan a ser amigos.');
    expect(page.field().disabled).toBe(true);
    expect(page.field().placeholder).toBe('Conversación de solo lectura');
    expect(page.button('Enviar mensaje').disabled).toBe(true);
  });

  describe('author menu', () => {
    const withStranger = (fields: Partial<ChatState> = {}) => chatState(GLOBAL, { messages: { 'c-global': [message('m1', ROBLE, 'hola', 3)] }, ...fields });
    const menuAction = (page: Awaited<ReturnType<typeof open>>) => page.$<HTMLButtonElement>('.chat-author-menu__action');

    it('opens on the name, reads the provider, adds a friend and then shows the request as sent', async () => {
      const page = await open(withStranger());
      let settle!: (status: string) => void;
      page.social.sendFriendRequest.mockReturnValueOnce(new Promise<string>((resolve) => (settle = resolve)));
      await act(async () => page.host.querySelector<HTMLButtonElement>('.chat-message__name-button')!.click());
      expect(page.$('.chat-author-menu__provider')?.textContent).toBe('Microsoft');
      expect(menuAction(page)?.textContent).toBe('Agregar amigo');
      await act(async () => menuAction(page)!.click());
      expect(page.social.sendFriendRequest).toHaveBeenCalledWith('u-roble');
      expect(menuAction(page)?.textContent).toBe('Solicitud enviada');
      expect(menuAction(page)?.disabled).toBe(true);
      await act(async () => settle('accepted'));
      expect(menuAction(page)?.textContent).toBe('Enviar mensaje');
    });

    it('a failed request returns the action to where it started and shows the failure in the composer', async () => {
      const page = await open(withStranger());
      page.social.sendFriendRequest.mockRejectedValueOnce(new Error('No puedes agregar a este jugador'));
      await act(async () => page.host.querySelector<HTMLButtonElement>('.chat-message__avatar-button')!.click());
      await act(async () => menuAction(page)!.click());
      expect(menuAction(page)?.textContent).toBe('Agregar amigo');
      expect(menuAction(page)?.disabled).toBe(false);
      expect(page.$('.chat-composer__alert')?.textContent).toBe('No se pudo enviar el mensajeNo puedes agregar a este jugador');
    });

    it('a received request is accepted by its id', async () => {
      const page = await open(withStranger({ requests: [{ id: 'r-9', user: ROBLE, created_at: minutesAgo(30) }] }));
      await act(async () => page.host.querySelector<HTMLButtonElement>('.chat-message__name-button')!.click());
      expect(menuAction(page)?.textContent).toBe('Aceptar solicitud');
      await act(async () => menuAction(page)!.click());
      expect(page.social.answerRequest).toHaveBeenCalledWith('r-9', true);
      // The lists come back with the new friend.
      await page.rerender(withStranger({ friends: [NUBE, ROBLE] }));
      expect(menuAction(page)?.textContent).toBe('Enviar mensaje');
    });

    it('a friend without a private conversation yet gets the "still preparing" text; with one, it is selected', async () => {
      const page = await open(withStranger({ friends: [ROBLE] }));
      await act(async () => page.host.querySelector<HTMLButtonElement>('.chat-message__name-button')!.click());
      await act(async () => menuAction(page)!.click());
      expect(page.$('.chat-composer__alert span')?.textContent).toBe('La conversación privada todavía se está preparando. Inténtalo de nuevo.');
      expect(page.social.setSelectedConversationId).not.toHaveBeenCalled();

      const roble: Conversation = { ...DIRECT, id: 'c-roble', title: 'Roble', peer: ROBLE };
      await page.rerender(withStranger({ friends: [ROBLE], conversations: [GLOBAL, roble] }));
      await act(async () => menuAction(page)!.click());
      expect(page.social.setSelectedConversationId).toHaveBeenCalledWith('c-roble');
      expect(page.$('.chat-author-menu')).toBeNull();
    });

    it('Escape and a press outside close it; a press inside does not; a right click opens it', async () => {
      const page = await open(withStranger());
      const name = page.host.querySelector<HTMLButtonElement>('.chat-message__name-button')!;
      await act(async () => name.click());
      await act(async () => void page.$('.chat-author-menu__name')!.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true })));
      expect(page.$('.chat-author-menu')).not.toBeNull();
      await act(async () => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
      expect(page.$('.chat-author-menu')).toBeNull();
      await act(async () => void name.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
      expect(page.$('.chat-author-menu')).not.toBeNull();
      await act(async () => void document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true })));
      expect(page.$('.chat-author-menu')).toBeNull();
    });
  });

  it('a report asks for details: cancelled sends nothing, typed text goes with the fixed reason', async () => {
    const page = await open(chatState(GLOBAL, { messages: { 'c-global': [message('m1', ROBLE, 'hola', 3)] } }));
    const prompt = vi.spyOn(window, 'prompt').mockReturnValueOnce(null).mockReturnValueOnce('').mockReturnValueOnce('insulta');
    for (let round = 0; round < 3; round += 1) await act(async () => page.button('Reportar mensaje').click());
    expect(prompt).toHaveBeenCalledWith('Describe brevemente el problema (opcional):', '');
    expect(page.social.reportMessage.mock.calls).toEqual([
      ['m1', 'u-roble', 'Contenido inapropiado', ''],
      ['m1', 'u-roble', 'Contenido inapropiado', 'insulta'],
    ]);
  });

  it('the header: close clears the selection, the mute toggle asks for the opposite, older messages load while a cursor is held', async () => {
    const page = await open(chatState({ ...DIRECT, muted: true }, { messageCursors: { 'c-nube': 'cur-1' } }));
    expect(page.text()).toContain('Sin mensajes todavía');
    await act(async () => page.button('Activar avisos').click());
    expect(page.social.setConversationMuted).toHaveBeenCalledWith('c-nube', false);
    await act(async () => page.button('Cargar mensajes anteriores').click());
    expect(page.social.loadMessages).toHaveBeenCalledWith('c-nube', true);
    await act(async () => page.button('Cerrar conversación').click());
    expect(page.social.setSelectedConversationId).toHaveBeenCalledWith(null);
  });
});
