import { describe, expect, it, vi } from 'vitest';
import { SocialClient, type SocialInputs, type SocialTimers } from '../../src/social/client';
import { DEFAULT_CAPABILITIES, type SocialCapabilities } from '../../src/social/model';
import type { CorePort } from '../../src/storage/corePort';
import { type KeyValueStore, SOCIAL_CAPABILITIES_LAST_KEY, memoryStore, socialCapabilitiesKey } from '../../src/storage/store';

const BACKEND = 'https://comunidad.example.test/';
const CAPS_URL = 'https://comunidad.example.test/v1/social/capabilities';
const ENABLED = { enabled: true, configured: true, https_ready: true, features: ['chat', 'friends'], unavailable_reason: null };
const DISABLED = { enabled: false, configured: false, https_ready: false, features: [], unavailable_reason: 'not_configured' };

type Rule = unknown | { fail: string } | ((body: unknown) => unknown);

// A desktop shell that answers `social_request` by "<METHOD> <path>" and the other commands by name.
class ScriptedCore implements CorePort {
  calls: Array<[string, Record<string, unknown>]> = [];
  social: Record<string, Rule> = {};
  commands: Record<string, Rule> = { ensure_social_session: null };
  desktop = true;
  isDesktopShell(): boolean {
    return this.desktop;
  }
  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push([command, args]);
    const rule = command === 'social_request' ? this.social[`${args.method} ${args.path}`] : this.commands[command];
    if (rule === undefined) return Promise.reject(`sin respuesta para ${command} ${String(args.method)} ${String(args.path)}`);
    if (rule && typeof rule === 'object' && 'fail' in rule) return Promise.reject((rule as { fail: string }).fail);
    if (typeof rule === 'function') return Promise.resolve((rule as (body: unknown) => T)(args.body));
    return Promise.resolve(rule as T);
  }
  listen(): Promise<() => void> {
    return Promise.resolve(() => {});
  }
  appVersion(): Promise<string> {
    return Promise.resolve('0.1.0');
  }
  socialCalls(): string[] {
    return this.calls.filter(([name]) => name === 'social_request').map(([, args]) => `${args.method} ${args.path}`);
  }
  names(): string[] {
    return this.calls.map(([name, args]) => (name === 'social_request' ? `${args.method} ${args.path}` : name));
  }
}

class ManualTimers implements SocialTimers {
  now = 0;
  private pending: Array<{ at: number; run: () => void; handle: number }> = [];
  private next = 1;
  setTimeout(run: () => void, ms: number): unknown {
    const handle = this.next++;
    this.pending.push({ at: this.now + ms, run, handle });
    return handle;
  }
  clearTimeout(handle: unknown): void {
    this.pending = this.pending.filter((entry) => entry.handle !== handle);
  }
  advance(ms: number): void {
    this.now += ms;
    const due = this.pending.filter((entry) => entry.at <= this.now);
    this.pending = this.pending.filter((entry) => entry.at > this.now);
    due.forEach((entry) => entry.run());
  }
  get count(): number {
    return this.pending.length;
  }
}

type FetchRule = { status?: number; body?: unknown } | 'network' | Promise<Response>;

// A reply whose body is read without any wait of its own, so that one turn of the task queue settles it.
function reply(status: number, body: string): Response {
  return { ok: status >= 200 && status < 300, status, text: () => Promise.resolve(body) } as Response;
}

function fakeFetch(rules: Record<string, FetchRule>) {
  const seen: Array<{ url: string; init?: RequestInit }> = [];
  const fetcher = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    seen.push({ url, init });
    const rule = rules[url];
    if (rule === undefined || rule === 'network') throw new TypeError('Failed to fetch');
    if (rule instanceof Promise) return rule;
    const body = typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body);
    return reply(rule.status ?? 200, body);
  }) as typeof fetch;
  return { fetcher, seen };
}

const LISTS = {
  'GET /v1/social/friends': { items: [{ id: 'u-2', display_name: 'Ceibo' }] },
  'GET /v1/social/friend-requests': { items: [{ id: 'r-1', user: { id: 'u-3', display_name: 'Molle' }, created_at: '2026-12-01T10:00:00Z' }], sent: [] },
  'GET /v1/social/conversations': {
    items: [
      { id: 'global', kind: 'global', title: 'Global', last_message: null, unread_count: 2, muted: false, can_send: true },
      { id: 'c-7', kind: 'direct', title: 'Ceibo', last_message: null, unread_count: 3, muted: false, can_send: true },
    ],
  },
  'GET /v1/social/me': { user: { id: 'u-1', display_name: 'Arboleda' }, settings: { notifications_enabled: false, theme: 'x' } },
};

interface Setup {
  core?: ScriptedCore;
  store?: KeyValueStore;
  fetchRules?: Record<string, FetchRule>;
  inputs?: Partial<SocialInputs>;
}

function setup({ core = new ScriptedCore(), store = memoryStore(), fetchRules = { [CAPS_URL]: { body: ENABLED } }, inputs = {} }: Setup = {}) {
  core.social = { ...LISTS, ...core.social };
  const timers = new ManualTimers();
  const { fetcher, seen } = fakeFetch(fetchRules);
  const log = { warn: vi.fn(), error: vi.fn() };
  const full: SocialInputs = { backendUrl: BACKEND, connected: true, microsoftClientId: 'client-1', authProvider: 'microsoft', chatVisible: false, ...inputs };
  const client = new SocialClient(full.backendUrl, { core, store, fetch: fetcher, timers, log, now: () => timers.now });
  return { client, core, store, timers, seen, log, inputs: full, start: () => client.update(full) };
}

// Lets every settled promise run its continuations.
const settle = () => new Promise((done) => setTimeout(done, 0));

async function ready() {
  const env = setup();
  env.start();
  await vi.waitFor(() => expect(env.client.state.me).not.toBeNull());
  await vi.waitFor(() => expect(env.client.state.loading).toBe(false));
  env.core.calls = [];
  return env;
}

describe('capabilities', () => {
  const own = socialCapabilitiesKey(BACKEND);
  it.each<{ name: string; stored?: Record<string, unknown>; reply: FetchRule; url?: string; enabled: boolean; session: boolean; kept?: SocialCapabilities }>([
    { name: 'an enabled back-end opens the session', reply: { body: ENABLED }, enabled: true, session: true },
    { name: 'a disabled back-end gets no session command', reply: { body: DISABLED }, enabled: false, session: false },
    { name: 'a failure after a good answer keeps enabled', stored: { [own]: ENABLED }, reply: { status: 500, body: { error: 'boom' } }, enabled: true, session: true },
    { name: 'a network failure after a good answer keeps enabled', stored: { [own]: ENABLED }, reply: 'network', enabled: true, session: true },
    { name: 'a reply that is not JSON falls back to this address cache', stored: { [own]: ENABLED }, reply: { body: '<html>' }, enabled: true, session: true },
    { name: "another address's cache is not used on failure", stored: { [SOCIAL_CAPABILITIES_LAST_KEY]: ENABLED }, reply: 'network', enabled: false, session: false },
    { name: 'an unusable cached value counts as none', stored: { [own]: { enabled: 'yes', features: [] } }, reply: 'network', enabled: false, session: false },
    { name: 'a blank address gives the default without asking', url: '   ', reply: 'network', enabled: false, session: false, kept: DEFAULT_CAPABILITIES },
  ])('$name', async ({ stored = {}, reply, url, enabled, session, kept }) => {
    const store = memoryStore();
    for (const [key, value] of Object.entries(stored)) store.setItem(key, JSON.stringify(value));
    const env = setup({ store, fetchRules: { [CAPS_URL]: reply }, inputs: url === undefined ? {} : { backendUrl: url } });
    env.start();
    if (url === undefined) await vi.waitFor(() => expect(env.seen).toHaveLength(1));
    await settle();
    await settle();
    expect(env.client.state.capabilities.enabled).toBe(enabled);
    if (kept) expect(env.client.state.capabilities).toEqual(kept);
    if (url !== undefined) expect(env.seen).toEqual([]);
    else expect(env.seen[0].init).toMatchObject({ method: 'GET', credentials: 'omit', headers: { Accept: 'application/json' } });
    expect(env.core.names().includes('ensure_social_session')).toBe(session);
  });

  it('a good reply is stored under both keys and read back as the default shape', async () => {
    const env = setup({ fetchRules: { [CAPS_URL]: { body: { enabled: true, features: [] } } } });
    env.start();
    await vi.waitFor(() => expect(env.client.state.capabilities.enabled).toBe(true));
    expect(env.client.state.capabilities).toEqual({ enabled: true, configured: false, https_ready: false, features: [], unavailable_reason: null });
    expect(JSON.parse(env.store.getItem(socialCapabilitiesKey('https://comunidad.example.test')) ?? 'null')).toEqual({ enabled: true, features: [] });
    expect(JSON.parse(env.store.getItem(SOCIAL_CAPABILITIES_LAST_KEY) ?? 'null')).toEqual({ enabled: true, features: [] });
  });

  it('starts from the last cache while this address has none, and asks nothing while signed out', async () => {
    const store = memoryStore();
    store.setItem(SOCIAL_CAPABILITIES_LAST_KEY, JSON.stringify(ENABLED));
    const env = setup({ store, inputs: { connected: false } });
    env.start();
    await settle();
    expect(env.client.state.capabilities.enabled).toBe(true);
    expect(env.seen).toEqual([]);
    expect(env.core.calls).toEqual([]);
  });

  it('drops a reply that arrives after the address changed', async () => {
    let answerOld: (response: Response) => void = () => {};
    const late = new Promise<Response>((resolve) => {
      answerOld = resolve;
    });
    const other = 'https://otra.example.test';
    const env = setup({ fetchRules: { [CAPS_URL]: late, [`${other}/v1/social/capabilities`]: { body: DISABLED } } });
    env.start();
    env.client.update({ ...env.inputs, backendUrl: other });
    await vi.waitFor(() => expect(env.client.state.capabilities.unavailable_reason).toBe('not_configured'));
    answerOld(reply(200, JSON.stringify(ENABLED)));
    await settle();
    await settle();
    expect(env.client.state.capabilities.enabled).toBe(false);
    expect(env.store.getItem(socialCapabilitiesKey(BACKEND))).toBeNull();
    expect(env.core.calls).toEqual([]);
  });
});

describe('session start', () => {
  it('turns session-ready off, opens the session with the inputs, then loads the three lists', async () => {
    const env = setup({ inputs: { authProvider: undefined } });
    env.start();
    await vi.waitFor(() => expect(env.client.state.me).not.toBeNull());
    await vi.waitFor(() => expect(env.client.state.loading).toBe(false));
    expect(env.core.calls[0]).toEqual(['ensure_social_session', { clientId: 'client-1', backendUrl: BACKEND, provider: 'microsoft' }]);
    expect(env.core.names().slice(1).sort()).toEqual(['GET /v1/social/conversations', 'GET /v1/social/friend-requests', 'GET /v1/social/friends', 'GET /v1/social/me']);
    const state = env.client.state;
    expect(state.sessionReady).toBe(true);
    expect(state.error).toBeNull();
    expect(state.requests.map((request) => request.id)).toEqual(['r-1']);
    expect(state.unreadCount).toBe(5);
    // Settings the back-end leaves out stay on; extra fields travel along.
    expect(state.settings).toEqual({ share_instance_name: true, notifications_enabled: false, chat_sounds_enabled: true, theme: 'x' });
    const [, request] = env.core.calls[1];
    expect(request).toMatchObject({ backendUrl: BACKEND, provider: 'microsoft', clientId: 'client-1', body: null });
  });

  it.each([
    ['HTTP 429 from the session service', true],
    ['Too Many Requests', true],
    ['Mojang te limito temporalmente', true],
    ['backend rechazo la solicitud social: 503 (HTTP 503)', true],
    ['Service Unavailable', true],
    ['Cuenta sin licencia de Minecraft', false],
  ])('a session failure %j is retried on its own: %s', async (text, transient) => {
    const core = new ScriptedCore();
    core.commands.ensure_social_session = { fail: text };
    const env = setup({ core });
    env.start();
    await vi.waitFor(() => expect(env.client.state.error).toBe(text));
    expect(env.client.state.sessionReady).toBe(false);
    expect(env.client.state.loading).toBe(false);
    expect(transient ? env.log.warn : env.log.error).toHaveBeenCalledWith('[Quillon Launcher] social_session:', text);
    expect(transient ? env.log.error : env.log.warn).not.toHaveBeenCalled();
    core.commands.ensure_social_session = null;
    env.timers.advance(299_999);
    await settle();
    expect(core.names().filter((name) => name === 'ensure_social_session')).toHaveLength(1);
    env.timers.advance(1);
    await settle();
    expect(core.names().filter((name) => name === 'ensure_social_session')).toHaveLength(transient ? 2 : 1);
    if (transient) await vi.waitFor(() => expect(env.client.state.sessionReady).toBe(true));
  });

  it('keeps retrying a transient failure every five minutes, and stops when the player signs out', async () => {
    const core = new ScriptedCore();
    core.commands.ensure_social_session = { fail: '429' };
    const env = setup({ core });
    env.start();
    await vi.waitFor(() => expect(env.timers.count).toBe(1));
    env.timers.advance(300_000);
    await vi.waitFor(() => expect(core.names().filter((name) => name === 'ensure_social_session')).toHaveLength(2));
    await vi.waitFor(() => expect(env.timers.count).toBe(1));
    env.client.update({ ...env.inputs, connected: false });
    expect(env.timers.count).toBe(0);
    expect(env.client.state.sessionReady).toBe(false);
  });

  it("the player's own retry that succeeds makes a waiting automatic retry needless", async () => {
    const core = new ScriptedCore();
    core.commands.ensure_social_session = { fail: 'Too Many Requests' };
    const env = setup({ core });
    env.start();
    await vi.waitFor(() => expect(env.timers.count).toBe(1));
    core.commands.ensure_social_session = null;
    await env.client.reconnect();
    expect(env.client.state.sessionReady).toBe(true);
    expect(env.timers.count).toBe(0);
  });

  it("the player's own retry passes the failure on and schedules nothing", async () => {
    const env = await ready();
    env.core.commands.ensure_social_session = { fail: '503 Service Unavailable' };
    await expect(env.client.reconnect()).rejects.toThrow('503 Service Unavailable');
    expect(env.client.state.sessionReady).toBe(false);
    expect(env.timers.count).toBe(0);
  });

  it('opens the session again when the provider changes, and closes it when the service goes away', async () => {
    const env = await ready();
    env.client.update({ ...env.inputs, authProvider: 'discord' });
    await vi.waitFor(() => expect(env.core.calls[0]).toEqual(['ensure_social_session', { clientId: 'client-1', backendUrl: BACKEND, provider: 'discord' }]));
    await vi.waitFor(() => expect(env.client.state.sessionReady).toBe(true));
    env.client.update({ ...env.inputs, authProvider: 'discord', connected: false });
    expect(env.client.state.sessionReady).toBe(false);
  });
});

describe('lists', () => {
  it('keeps the selection only while its conversation is still listed, and keeps the lists on failure', async () => {
    const env = await ready();
    env.client.setSelectedConversationId('c-7');
    await env.client.refreshAll();
    expect(env.client.state.selectedConversation?.id).toBe('c-7');
    env.core.social['GET /v1/social/conversations'] = { items: [] };
    env.core.social['GET /v1/social/friends'] = { fail: 'servicio social no disponible: timeout' };
    await env.client.refreshAll();
    expect(env.client.state.selectedConversationId).toBeNull();
    expect(env.client.state.selectedConversation).toBeNull();
    expect(env.client.state.error).toBe('servicio social no disponible: timeout');
    expect(env.client.state.friends.map((friend) => friend.id)).toEqual(['u-2']);
    expect(env.client.state.loading).toBe(false);
  });
});

describe('messages', () => {
  const page = (ids: string[], next: string | null) => ({ items: ids.map((id) => ({ id, sender: null, body: id, created_at: '' })), next_cursor: next });

  it('loads the first page, then older pages with the cursor, marking the newest item read', async () => {
    const env = await ready();
    env.core.social['GET /v1/social/conversations/c-7/messages?limit=50'] = page(['m3', 'm4'], 'cur/2 &x');
    env.core.social['GET /v1/social/conversations/c-7/messages?before=cur%2F2%20%26x&limit=50'] = page(['m1', 'm2'], null);
    env.core.social['POST /v1/social/conversations/c-7/read'] = { fail: 'ignorado' };
    await env.client.loadMessages('c-7', false);
    expect(env.client.state.messageCursors['c-7']).toBe('cur/2 &x');
    await env.client.loadMessages('c-7', true);
    expect(env.client.state.messages['c-7'].map((message) => message.id)).toEqual(['m1', 'm2', 'm3', 'm4']);
    expect(env.client.state.messageCursors['c-7']).toBeNull();
    // No cursor left: an older page is not asked for.
    await env.client.loadMessages('c-7', true);
    const reads = env.core.calls.filter(([, args]) => args.path === '/v1/social/conversations/c-7/read').map(([, args]) => args.body);
    expect(reads).toEqual([{ message_id: 'm4' }, { message_id: 'm2' }]);
    expect(env.core.socialCalls()).toEqual([
      'GET /v1/social/conversations/c-7/messages?limit=50',
      'POST /v1/social/conversations/c-7/read',
      'GET /v1/social/conversations',
      'GET /v1/social/conversations/c-7/messages?before=cur%2F2%20%26x&limit=50',
      'POST /v1/social/conversations/c-7/read',
      'GET /v1/social/conversations',
    ]);
  });

  it('an empty first page sends no read mark', async () => {
    const env = await ready();
    env.core.social['GET /v1/social/conversations/global/messages?limit=50'] = page([], null);
    await env.client.loadMessages('global', false);
    expect(env.core.socialCalls()).toEqual(['GET /v1/social/conversations/global/messages?limit=50', 'GET /v1/social/conversations']);
  });

  it('selecting a conversation while the chat is shown loads its first page once', async () => {
    const env = await ready();
    env.core.social['GET /v1/social/conversations/c-7/messages?limit=50'] = page(['m1'], null);
    env.core.social['POST /v1/social/conversations/c-7/read'] = null;
    env.client.setSelectedConversationId('c-7');
    await settle();
    expect(env.core.calls).toEqual([]);
    env.client.update({ ...env.inputs, chatVisible: true });
    await vi.waitFor(() => expect(env.client.state.messages['c-7']).toHaveLength(1));
    env.client.setSelectedConversationId('c-7');
    await settle();
    expect(env.core.socialCalls().filter((call) => call.includes('/messages'))).toHaveLength(1);
  });

  it('sending appends the reply in place of a same-id message; a restriction reloads the profile', async () => {
    const env = await ready();
    const sent = { id: 'm9', sender: { id: 'u-1', display_name: 'Arboleda' }, body: 'hola', created_at: '' };
    env.core.social['POST /v1/social/conversations/c-7/messages'] = (body: unknown) => ({ message: { ...sent, echo: body } });
    await env.client.sendMessage('c-7', 'hola');
    await env.client.sendMessage('c-7', 'hola');
    expect(env.client.state.messages['c-7']).toEqual([{ ...sent, echo: { body: 'hola' } }]);
    env.core.calls = [];
    env.core.social['POST /v1/social/conversations/c-7/messages'] = { fail: 'Fuiste restringido del chat global' };
    env.core.social['GET /v1/social/me'] = { user: { id: 'u-1' }, restrictions: [{ id: 'x', scope: 'global', reason: 'spam' }] };
    await expect(env.client.sendMessage('c-7', 'otra')).rejects.toThrow('Fuiste restringido del chat global');
    expect(env.core.socialCalls()).toEqual(['POST /v1/social/conversations/c-7/messages', 'GET /v1/social/me']);
    expect(env.client.state.restrictions.map((restriction) => restriction.id)).toEqual(['x']);
  });
});

describe('operations', () => {
  it.each<[string, (client: SocialClient) => Promise<unknown>, string, unknown, string[]]>([
    ['delete a message', (c) => c.deleteMessage('m-1'), 'DELETE /v1/social/messages/m-1', null, []],
    ['answer accept', (c) => c.answerRequest('r-1', true), 'POST /v1/social/friend-requests/r-1/accept', null, ['friends', 'requests', 'conversations']],
    ['answer reject', (c) => c.answerRequest('r-1', false), 'POST /v1/social/friend-requests/r-1/reject', null, ['friends', 'requests', 'conversations']],
    ['cancel a request', (c) => c.cancelRequest('r-2'), 'DELETE /v1/social/friend-requests/r-2', null, ['friends', 'requests']],
    ['remove a friend', (c) => c.removeFriend('u-2'), 'DELETE /v1/social/friends/u-2', null, ['friends', 'requests', 'conversations']],
    ['block a player', (c) => c.blockUser('u-9'), 'POST /v1/social/blocks/u-9', null, ['friends', 'requests', 'conversations']],
    ['mute', (c) => c.setConversationMuted('c-7', true), 'PATCH /v1/social/conversations/c-7', { muted: true }, ['conversations']],
    ['typing', (c) => c.sendTyping('c-7', false), 'POST /v1/social/conversations/c-7/typing', { active: false }, []],
    ['report with empty details', (c) => c.reportMessage('m-1', 'u-9', 'spam', '  '), 'POST /v1/social/reports', { message_id: 'm-1', reported_user_id: 'u-9', reason: 'spam', details: null }, []],
    ['report with details', (c) => c.reportMessage('m-1', 'u-9', 'spam', 'enlaces'), 'POST /v1/social/reports', { message_id: 'm-1', reported_user_id: 'u-9', reason: 'spam', details: 'enlaces' }, []],
    ['numeric ids are placed as text', (c) => c.removeFriend(42 as unknown as string), 'DELETE /v1/social/friends/42', null, ['friends', 'requests', 'conversations']],
  ])('%s', async (_name, run, call, body, reloads) => {
    const env = await ready();
    env.core.social[call] = null;
    await run(env.client);
    const [first, ...rest] = env.core.calls;
    expect(`${first[1].method} ${first[1].path}`).toBe(call);
    expect(first[1].body).toEqual(body);
    const reloaded = rest.map(([, args]) => String(args.path).replace('/v1/social/', '').replace('friend-requests', 'requests'));
    expect(reloaded.sort()).toEqual([...reloads].sort());
  });

  it('a friend request returns "accepted" and reloads friends, requests and conversations', async () => {
    const env = await ready();
    env.core.social['POST /v1/social/friend-requests'] = { status: 'accepted' };
    await expect(env.client.sendFriendRequest('u-5')).resolves.toBe('accepted');
    expect(env.core.calls[0][1]).toMatchObject({ method: 'POST', path: '/v1/social/friend-requests', body: { target_user_id: 'u-5' } });
    expect(env.core.socialCalls().slice(1).sort()).toEqual(['GET /v1/social/conversations', 'GET /v1/social/friend-requests', 'GET /v1/social/friends']);
  });

  it.each([
    ['a', null],
    ['  b  ', null],
    ['  ana  ', 'GET /v1/social/users/search?q=ana'],
    ['a&b=c #1', 'GET /v1/social/users/search?q=a%26b%3Dc%20%231'],
  ])('search %j', async (query, call) => {
    const env = await ready();
    if (call) env.core.social[call] = { items: [{ id: 'u-4', display_name: 'Ana' }] };
    const found = await env.client.searchUsers(query);
    expect(env.core.socialCalls()).toEqual(call ? [call] : []);
    expect(found.map((user) => user.id)).toEqual(call ? ['u-4'] : []);
  });

  it('saving settings keeps what the back-end answers', async () => {
    const env = await ready();
    env.core.social['PATCH /v1/social/me/settings'] = { settings: { share_instance_name: false, notifications_enabled: true, chat_sounds_enabled: false } };
    await env.client.updateSettings({ ...env.client.state.settings, share_instance_name: false });
    expect(env.core.calls[0][1].body).toEqual({ share_instance_name: false, notifications_enabled: false, chat_sounds_enabled: true, theme: 'x' });
    expect(env.client.state.settings).toMatchObject({ share_instance_name: false, chat_sounds_enabled: false });
  });

  it('a report raises the success notice, which goes after four seconds', async () => {
    const env = await ready();
    env.core.social['POST /v1/social/reports'] = null;
    await env.client.reportMessage('m-1', 'u-9', 'spam', '');
    expect(env.client.state.notice).toEqual({ tone: 'success', title: 'Reporte enviado', message: 'Moderación revisará el mensaje reportado.' });
    env.timers.advance(3999);
    expect(env.client.state.notice).not.toBeNull();
    env.timers.advance(1);
    expect(env.client.state.notice).toBeNull();
  });

  it.each(['../admin', 'u/2', 'x?y=1', 'x#y', '..', '%2e%2e', 'a\\b', 'a b', '', 'a\nb'])('refuses the id %j before any request', async (id) => {
    const env = await ready();
    const attempts: Array<() => Promise<unknown>> = [
      () => env.client.removeFriend(id),
      () => env.client.blockUser(id),
      () => env.client.answerRequest(id, true),
      () => env.client.cancelRequest(id),
      () => env.client.deleteMessage(id),
      () => env.client.loadMessages(id, false),
      () => env.client.sendMessage(id, 'hola'),
      () => env.client.setConversationMuted(id, true),
      () => env.client.sendTyping(id, true),
    ];
    for (const attempt of attempts) await expect(attempt()).rejects.toThrow('ruta social invalida');
    expect(env.core.calls).toEqual([]);
  });
});

describe('outside the desktop application', () => {
  it('both commands fail at once without reaching the bridge', async () => {
    const env = await ready();
    env.core.desktop = false;
    const invoke = vi.spyOn(env.core, 'invoke');
    await expect(env.client.reconnect()).rejects.toThrow('Las funciones sociales requieren la aplicación de escritorio');
    await expect(env.client.searchUsers('ana')).rejects.toThrow('Las funciones sociales requieren la aplicación de escritorio');
    expect(invoke).not.toHaveBeenCalled();
  });
});
