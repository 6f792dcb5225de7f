// @vitest-environment jsdom
import { act } from 'react';
import { type Mock, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FriendsPanel, type FriendsPanelActions, type FriendsPanelState } from '../../src/social/FriendsPanel';
import type { Conversation, FriendRequest, SocialUser } from '../../src/social/model';
import { mount } from './mount';

const NOW = Date.parse('2026-03-10T12:00:00Z');

const person = (id: string, status: string, fields: Partial<SocialUser> = {}): SocialUser => ({
  id,
  display_name: `Jugador ${id}`,
  provider: 'microsoft',
  presence: { status, instance_name: null },
  ...fields,
});

const direct = (id: string, peer: SocialUser): Conversation => ({
  id,
  kind: 'direct',
  title: peer.display_name,
  peer,
  last_message: null,
  unread_count: 0,
  muted: false,
  can_send: true,
});

const request = (id: string, user: SocialUser, minutesAgo: number): FriendRequest => ({ id, user, created_at: new Date(NOW - minutesAgo * 60_000).toISOString() });

const EMPTY: FriendsPanelState = { friends: [], requests: [], sentRequests: [], conversations: [] };

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

type FakeSocial = { [K in keyof FriendsPanelActions]: Mock<FriendsPanelActions[K]> };

function fakeSocial(overrides: Partial<Record<keyof FriendsPanelActions, Mock>> = {}): FakeSocial {
  const base: FakeSocial = {
    searchUsers: vi.fn<FriendsPanelActions['searchUsers']>(() => Promise.resolve([])),
    sendFriendRequest: vi.fn<FriendsPanelActions['sendFriendRequest']>(() => Promise.resolve('pending')),
    answerRequest: vi.fn<FriendsPanelActions['answerRequest']>(() => Promise.resolve()),
    cancelRequest: vi.fn<FriendsPanelActions['cancelRequest']>(() => Promise.resolve()),
    removeFriend: vi.fn<FriendsPanelActions['removeFriend']>(() => Promise.resolve()),
    blockUser: vi.fn<FriendsPanelActions['blockUser']>(() => Promise.resolve()),
    setSelectedConversationId: vi.fn<FriendsPanelActions['setSelectedConversationId']>(),
  };
  return Object.assign(base, overrides);
}

async function open(state: FriendsPanelState = EMPTY, social = fakeSocial()) {
  const onClose = vi.fn();
  const onOpenChat = vi.fn();
  const mounted = await mount(<FriendsPanel state={state} social={social} onClose={onClose} onOpenChat={onOpenChat} />);
  const $ = <E extends Element = HTMLElement>(selector: string) => mounted.host.querySelector<E & Element>(selector);
  const button = (name: string) => {
    const found = [...mounted.host.querySelectorAll('button')].find((element) => (element.getAttribute('aria-label') ?? element.textContent?.trim()) === name);
    if (!found) throw new Error(`no button "${name}"`);
    return found;
  };
  const click = (name: string) => act(async () => button(name).click());
  const type = (text: string) =>
    act(async () => {
      const input = $<HTMLInputElement>('input')!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const key = (name: string, shiftKey = false) => act(async () => void document.dispatchEvent(new KeyboardEvent('keydown', { key: name, shiftKey, bubbles: true })));
  const headings = () => [...mounted.host.querySelectorAll('.list-section__title')].map((element) => element.textContent);
  const empties = () => [...mounted.host.querySelectorAll('.list-section__empty')].map((element) => element.textContent);
  const rowText = (userId: string) => mounted.host.querySelector(`[data-user="${userId}"] .user-row__actions`)?.textContent?.trim();
  return { ...mounted, social, onClose, onOpenChat, $, button, click, type, key, headings, empties, rowText };
}

const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('friends tab', () => {
  it.each([
    {
      name: 'no friends at all: both headings with 0 and both empty texts',
      friends: [],
      headings: ['En línea · 0', 'Desconectados · 0'],
      empties: ['Ningún amigo está conectado.', 'Busca un jugador para comenzar.'],
    },
    {
      name: 'only offline friends: the online empty text, no offline one needed',
      friends: [person('a', 'offline'), person('b', 'offline')],
      headings: ['En línea · 0', 'Desconectados · 2'],
      empties: ['Ningún amigo está conectado.'],
    },
    {
      name: 'an online friend and none offline: no empty text under "Desconectados"',
      friends: [person('a', 'playing')],
      headings: ['En línea · 1', 'Desconectados · 0'],
      empties: [],
    },
  ])('$name', async ({ friends, headings, empties }) => {
    const panel = await open({ ...EMPTY, friends });
    expect(panel.headings()).toEqual(headings);
    expect(panel.empties()).toEqual(empties);
  });

  it('splits friends by presence in the order given, and counts them on the tab', async () => {
    const friends = [person('a', 'offline'), person('b', 'launcher'), person('c', 'playing'), person('d', 'offline'), person('e', 'online')];
    const panel = await open({ ...EMPTY, friends });
    const ids = (index: number) => [...panel.host.querySelectorAll('.list-section')[index].querySelectorAll('[data-user]')].map((row) => row.getAttribute('data-user'));
    expect(ids(0)).toEqual(['b', 'c', 'e']);
    expect(ids(1)).toEqual(['a', 'd']);
    expect(panel.host.querySelector('[role="tab"]')?.textContent).toBe('Amigos5');
  });

  it('the more-actions menu removes or blocks, and a failure shows until the next action clears it', async () => {
    const social = fakeSocial({ removeFriend: vi.fn(() => Promise.reject(new Error('No se pudo eliminar'))) });
    const panel = await open({ ...EMPTY, friends: [person('a', 'online')] }, social);
    const more = panel.button('Más acciones para Jugador a');
    expect(more.getAttribute('aria-expanded')).toBe('false');
    await panel.click('Más acciones para Jugador a');
    expect(more.getAttribute('aria-expanded')).toBe('true');
    await panel.click('Eliminar amigo');
    expect(social.removeFriend).toHaveBeenCalledWith('a');
    expect(panel.$('[role="menu"]')).toBeNull();
    expect(panel.$('[role="alert"]')?.textContent).toBe('No se pudo eliminar');
    await panel.click('Más acciones para Jugador a');
    await panel.click('Bloquear');
    expect(social.blockUser).toHaveBeenCalledWith('a');
    expect(panel.$('[role="alert"]')).toBeNull();
  });
});

describe('search', () => {
  it('one character shows the tabs and sends nothing', async () => {
    const panel = await open();
    await panel.type('a');
    await advance(1000);
    expect(panel.social.searchUsers).not.toHaveBeenCalled();
    expect(panel.headings()).toEqual(['En línea · 0', 'Desconectados · 0']);
    expect(panel.$('[role="status"]')).toBeNull();
  });

  it('two letters, then a third within 220 ms, send one search for the three letters', async () => {
    const found = [person('x', 'online', { relationship: 'none' })];
    const panel = await open(EMPTY, fakeSocial({ searchUsers: vi.fn(() => Promise.resolve(found)) }));
    await panel.type('ab');
    await advance(200);
    await panel.type('abc');
    expect(panel.$('[role="status"]')?.getAttribute('aria-label')).toBe('Buscando');
    await advance(219);
    expect(panel.social.searchUsers).not.toHaveBeenCalled();
    await advance(1);
    expect(panel.social.searchUsers.mock.calls).toEqual([['abc']]);
    expect(panel.headings()).toEqual(['Resultados']);
    expect(panel.rowText('x')).toBe('Agregar');
    expect(panel.$('[role="status"]')).toBeNull();
  });

  it('blanks around the text do not count, and a reply to an older text is dropped', async () => {
    const first = deferred<SocialUser[]>();
    const searchUsers = vi.fn((query: string) => (query === 'ab' ? first.promise : Promise.resolve([person('new', 'online')])));
    const panel = await open(EMPTY, fakeSocial({ searchUsers }));
    await panel.type(' a ');
    await advance(500);
    expect(searchUsers).not.toHaveBeenCalled();
    await panel.type('  ab ');
    await advance(220);
    await panel.type('abd');
    await advance(220);
    await act(async () => first.resolve([person('old', 'online')]));
    expect(searchUsers.mock.calls).toEqual([['ab'], ['abd']]);
    expect(panel.host.querySelectorAll('[data-user]').length).toBe(1);
    expect(panel.rowText('new')).toBe('Agregar');
  });

  it('no results: "Resultados" with its empty text; a failure becomes the panel error', async () => {
    const searchUsers = vi.fn().mockResolvedValueOnce([]).mockRejectedValueOnce('Demasiadas búsquedas');
    const panel = await open(EMPTY, fakeSocial({ searchUsers }));
    await panel.type('zz');
    await advance(220);
    expect(panel.headings()).toEqual(['Resultados']);
    expect(panel.empties()).toEqual(['No encontramos jugadores con ese nombre.']);
    await panel.type('zzz');
    await advance(220);
    expect(panel.$('[role="alert"]')?.textContent).toBe('Demasiadas búsquedas');
    expect(panel.$('[role="status"]')).toBeNull();
  });

  it.each([
    { relationship: 'friend', action: 'Mensaje' },
    { relationship: 'request_sent', action: 'Enviada' },
    { relationship: 'request_received', action: 'Recibida' },
    { relationship: 'none', action: 'Agregar' },
    { relationship: undefined, action: 'Agregar' },
    { relationship: 'blocked', action: 'Agregar' },
  ])('a result with relationship $relationship offers "$action"', async ({ relationship, action }) => {
    const panel = await open(EMPTY, fakeSocial({ searchUsers: vi.fn(() => Promise.resolve([person('x', 'online', { relationship })])) }));
    await panel.type('xx');
    await advance(220);
    expect(panel.rowText('x')).toBe(action);
  });

  it.each([
    { name: '"accepted" makes them friends', reply: 'accepted', fails: false, after: 'Mensaje', error: null },
    { name: 'another status leaves the request sent', reply: 'pending', fails: false, after: 'Enviada', error: null },
    { name: 'a failure restores "none" and shows the failure', reply: '', fails: true, after: 'Agregar', error: 'Ya enviaste una solicitud' },
  ])('"Agregar" marks the row sent at once; $name', async ({ reply, fails, after, error }) => {
    const answer = deferred<string>();
    const social = fakeSocial({
      searchUsers: vi.fn(() => Promise.resolve([person('x', 'online')])),
      sendFriendRequest: vi.fn(() => answer.promise),
    });
    const panel = await open(EMPTY, social);
    await panel.type('xx');
    await advance(220);
    await panel.click('Agregar');
    expect(social.sendFriendRequest).toHaveBeenCalledWith('x');
    expect(panel.rowText('x')).toBe('Enviada');
    await act(async () => (fails ? answer.reject(new Error(error!)) : answer.resolve(reply)));
    expect(panel.rowText('x')).toBe(after);
    expect(panel.$('[role="alert"]')?.textContent ?? null).toBe(error);
  });
});

describe('requests tab', () => {
  const state: FriendsPanelState = {
    ...EMPTY,
    requests: [request('r1', person('a', 'online'), 5)],
    sentRequests: [request('s1', person('b', 'offline'), 120)],
  };

  it('lists received and sent requests with their age, and a badge with the received count', async () => {
    const panel = await open(state);
    const tabs = panel.host.querySelectorAll('[role="tab"]');
    expect(tabs[1].querySelector('.friends-panel__badge')?.textContent).toBe('1');
    await panel.click('Solicitudes1');
    expect(tabs[1].getAttribute('aria-selected')).toBe('true');
    expect(panel.headings()).toEqual(['Recibidas', 'Enviadas']);
    expect(panel.host.querySelector('[data-user="a"] .user-row__sub')?.textContent).toBe('Recibida hace 5 min');
    expect(panel.host.querySelector('[data-user="b"] .user-row__sub')?.textContent).toBe('Enviada hace 2 h');
  });

  it('with no requests: no badge, the received empty text and no sent one', async () => {
    const panel = await open();
    expect(panel.$('.friends-panel__badge')).toBeNull();
    await panel.click('Solicitudes');
    expect(panel.empties()).toEqual(['No tienes solicitudes pendientes.']);
  });

  it.each([
    { button: 'Aceptar a Jugador a', call: 'answerRequest', args: ['r1', true] },
    { button: 'Rechazar a Jugador a', call: 'answerRequest', args: ['r1', false] },
    { button: 'Cancelar', call: 'cancelRequest', args: ['s1'] },
  ] as const)('"$button" runs $call, shows its failure, and the next action clears it', async ({ button, call, args }) => {
    const social = fakeSocial({ [call]: vi.fn(() => Promise.reject(new Error('Solicitud no encontrada'))) });
    const panel = await open(state, social);
    await panel.click('Solicitudes1');
    await panel.click(button);
    expect(social[call]).toHaveBeenCalledWith(...args);
    expect(panel.$('[role="alert"]')?.textContent).toBe('Solicitud no encontrada');
    social[call].mockImplementation(() => new Promise(() => {}));
    await panel.click(button);
    expect(panel.$('[role="alert"]')).toBeNull();
  });
});

describe('opening a chat', () => {
  it.each([
    { name: 'a friend with a listed direct conversation selects it', conversations: [direct('c-global', person('z', 'online')), direct('c-a', person('a', 'online'))], want: 'c-a' },
    { name: 'a friend whose conversation is not listed yet opens the chat with none selected', conversations: [], want: null },
    {
      name: 'the global conversation never counts as the friend\'s',
      conversations: [{ ...direct('c-global', person('a', 'online')), kind: 'global' }],
      want: null,
    },
  ])('$name', async ({ conversations, want }) => {
    const panel = await open({ ...EMPTY, friends: [person('a', 'online')], conversations });
    await panel.click('Enviar mensaje a Jugador a');
    expect(panel.social.setSelectedConversationId.mock.calls).toEqual([[want]]);
    expect(panel.onOpenChat.mock.calls).toEqual([[want]]);
    expect(panel.$('.friends-panel')?.classList.contains('is-closing')).toBe(true);
    expect(panel.onClose).not.toHaveBeenCalled();
    await advance(240);
    expect(panel.onClose).toHaveBeenCalledTimes(1);
  });

  it('"Mensaje" on a search result opens the chat too', async () => {
    const friend = person('a', 'online', { relationship: 'friend' });
    const panel = await open({ ...EMPTY, conversations: [direct('c-a', friend)] }, fakeSocial({ searchUsers: vi.fn(() => Promise.resolve([friend])) }));
    await panel.type('Jugador');
    await advance(220);
    await panel.click('Mensaje');
    expect(panel.onOpenChat.mock.calls).toEqual([['c-a']]);
  });
});

describe('opening and closing', () => {
  it('a second Escape during the closing animation does not call the callback twice', async () => {
    const panel = await open();
    await panel.key('Escape');
    expect(panel.$('.friends-panel')?.classList.contains('is-closing')).toBe(true);
    await advance(200);
    await panel.key('Escape');
    await panel.click('Cerrar amigos');
    await advance(39);
    expect(panel.onClose).not.toHaveBeenCalled();
    await advance(1);
    await advance(1000);
    expect(panel.onClose).toHaveBeenCalledTimes(1);
  });

  it('a press on the backdrop closes; a press inside the drawer does not', async () => {
    const panel = await open();
    await act(async () => void panel.$('.friends-panel__drawer')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    await advance(240);
    expect(panel.onClose).not.toHaveBeenCalled();
    await act(async () => void panel.$('.friends-panel')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    await advance(240);
    expect(panel.onClose).toHaveBeenCalledTimes(1);
  });

  it('removal before the delay cancels the close callback', async () => {
    const panel = await open();
    await panel.key('Escape');
    panel.unmount();
    await advance(1000);
    expect(panel.onClose).not.toHaveBeenCalled();
  });

  it('takes focus on opening, keeps Tab inside with wrap-around, and gives focus back on removal', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const panel = await open({ ...EMPTY, friends: [person('a', 'online')] });
    const drawer = panel.$('[role="dialog"]')!;
    expect(drawer.getAttribute('aria-labelledby')).toBe('friends-panel-title');
    expect(panel.$('#friends-panel-title')?.textContent).toBe('Amigos');
    expect(document.activeElement).toBe(drawer);
    const ring = [...drawer.querySelectorAll('button, input')];
    const label = (element: Element | null) => element?.getAttribute('aria-label') ?? element?.textContent;
    expect(ring.map(label)).toEqual(['Cerrar amigos', 'Amigos1', 'Solicitudes', 'Buscar por nickname...', 'Enviar mensaje a Jugador a', 'Más acciones para Jugador a']);
    const walked = [];
    for (let step = 0; step < ring.length + 1; step += 1) {
      await panel.key('Tab');
      walked.push(label(document.activeElement));
    }
    expect(walked).toEqual([...ring, ring[0]].map(label));
    await panel.key('Tab', true);
    expect(document.activeElement).toBe(ring[ring.length - 1]);
    panel.unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
