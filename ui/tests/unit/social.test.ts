import { describe, expect, it, vi } from 'vitest';
import { SocialClient, type SocialInputs, type SocialTimers } from '../../src/social/client';
import { InstanceEventStream } from '../../src/social/instanceEvents';
import type { EventSourceLike, PageSignals } from '../../src/social/live';
import { type ToneContext, playChatSound } from '../../src/social/sound';
import { DEFAULT_CAPABILITIES, type SocialCapabilities } from '../../src/social/model';
import { CREDENTIAL_HOST_REFUSED } from '../../src/errors/classify';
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
  private pending: Array<{ at: number; ms: number; run: () => void; handle: number }> = [];
  private next = 1;
  setTimeout(run: () => void, ms: number): unknown {
    const handle = this.next++;
    this.pending.push({ at: this.now + ms, ms, run, handle });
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
  // The waits still pending, by the length they were set with.
  get delays(): number[] {
    return this.pending.map((entry) => entry.ms);
  }
}

// An event source the test writes to and cuts.
class FakeSource implements EventSourceLike {
  onerror: ((event: unknown) => void) | null = null;
  closed = false;
  readonly listeners = new Map<string, Array<(event: { data?: unknown }) => void>>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (event: { data?: unknown }) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  close(): void {
    this.closed = true;
  }
  emit(name: string, data: unknown): void {
    const text = typeof data === 'string' ? data : JSON.stringify(data);
    (this.listeners.get(name) ?? []).forEach((listener) => listener({ data: text }));
  }
  fail(): void {
    this.onerror?.({});
  }
}

class FakePage implements PageSignals {
  isHidden = false;
  readonly handlers = new Map<string, Set<() => void>>();
  hidden(): boolean {
    return this.isHidden;
  }
  on(signal: string, run: () => void): () => void {
    if (!this.handlers.has(signal)) this.handlers.set(signal, new Set());
    this.handlers.get(signal)!.add(run);
    return () => this.handlers.get(signal)!.delete(run);
  }
  fire(signal: 'focus' | 'online' | 'visible'): void {
    this.handlers.get(signal)?.forEach((run) => run());
  }
  get listening(): number {
    return [...this.handlers.values()].reduce((sum, set) => sum + set.size, 0);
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

const TICKET = 'POST /v1/social/events-ticket';
const HEARTBEAT = 'POST /v1/social/presence/heartbeat';

function setup({ core = new ScriptedCore(), store = memoryStore(), fetchRules = { [CAPS_URL]: { body: ENABLED } }, inputs = {} }: Setup = {}) {
  let tickets = 0;
  core.social = { [TICKET]: () => ({ ticket: `t-${++tickets}` }), [HEARTBEAT]: null, ...LISTS, ...core.social };
  const timers = new ManualTimers();
  const { fetcher, seen } = fakeFetch(fetchRules);
  const log = { warn: vi.fn(), error: vi.fn() };
  const sources: FakeSource[] = [];
  const page = new FakePage();
  const sound = vi.fn();
  const full: SocialInputs = { backendUrl: BACKEND, connected: true, microsoftClientId: 'client-1', authProvider: 'microsoft', chatVisible: false, ...inputs };
  const client = new SocialClient(full.backendUrl, {
    core,
    store,
    fetch: fetcher,
    timers,
    log,
    now: () => timers.now,
    eventSource: (url) => {
      const source = new FakeSource(url);
      sources.push(source);
      return source;
    },
    page,
    sound,
  });
  return { client, core, store, timers, seen, log, sources, page, sound, inputs: full, start: () => client.update(full) };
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
    // The lists, and with the session open the stream's ticket and the first heartbeat.
    expect(env.core.names().slice(1).sort()).toEqual(
      ['GET /v1/social/conversations', 'GET /v1/social/friend-requests', 'GET /v1/social/friends', 'GET /v1/social/me', HEARTBEAT, TICKET].sort(),
    );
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

  it('a refusal to send credentials to this back-end shows the service as unavailable, with no retry', async () => {
    const core = new ScriptedCore();
    core.commands.ensure_social_session = { fail: CREDENTIAL_HOST_REFUSED };
    let answer: (response: Response) => void = () => {};
    const late = new Promise<Response>((resolve) => (answer = resolve));
    const store = memoryStore();
    store.setItem(socialCapabilitiesKey(BACKEND), JSON.stringify(ENABLED));
    const env = setup({ core, store, fetchRules: { [CAPS_URL]: late } });
    env.start();
    await vi.waitFor(() => expect(env.client.state.capabilities.unavailable_reason).toBe('credential_host'));
    const state = env.client.state;
    expect(state.capabilities.enabled).toBe(false);
    expect(state.error).toBeNull();
    expect(state.loading).toBe(false);
    expect(state.sessionReady).toBe(false);
    expect(env.log.warn).toHaveBeenCalledWith('[Quillon Launcher] social_session:', CREDENTIAL_HOST_REFUSED);
    expect(env.log.error).not.toHaveBeenCalled();
    expect(env.timers.count).toBe(0);
    // The back-end's own reply, arriving later, does not bring the service back or open the session again.
    answer(reply(200, JSON.stringify(ENABLED)));
    await settle();
    await settle();
    expect(env.client.state.capabilities.unavailable_reason).toBe('credential_host');
    expect(core.names()).toEqual(['ensure_social_session']);
    // Nor is the refusal cached as this address's capabilities.
    expect(env.store.getItem(socialCapabilitiesKey(BACKEND))).not.toContain('credential_host');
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
    expect(env.timers.delays).not.toContain(300_000);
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

// ---- the live parts: event stream, events, notices, heartbeat ----

const NINE = ['chat.message', 'chat.message_deleted', 'chat.history_cleared', 'chat.typing', 'chat.read', 'presence.updated', 'friends.updated', 'friend_requests.updated', 'moderation.updated'];

// A client with its session open and its stream connected; the calls so far forgotten.
async function live(inputs: Partial<SocialInputs> = {}, social: Record<string, Rule> = {}) {
  const core = new ScriptedCore();
  core.social = social;
  const env = setup({ core, inputs });
  env.start();
  await vi.waitFor(() => expect(env.client.state.loading).toBe(false));
  await vi.waitFor(() => expect(env.sources).toHaveLength(1));
  await settle();
  env.core.calls = [];
  return { ...env, source: env.sources[0] };
}

const ticketCalls = (core: ScriptedCore) => core.socialCalls().filter((call) => call === TICKET).length;

describe('social event stream', () => {
  it('opens with the ticket from the core at the back-end address and listens to the nine event names', async () => {
    const env = await live();
    expect(env.source.url).toBe('https://comunidad.example.test/v1/events?ticket=t-1');
    expect([...env.source.listeners.keys()].sort()).toEqual([...NINE].sort());
  });

  it('a ticket with reserved characters stays inside the query value', async () => {
    const env = await live({}, { [TICKET]: { ticket: 'a&b=c d' } });
    expect(env.source.url).toBe('https://comunidad.example.test/v1/events?ticket=a%26b%3Dc%20d');
  });

  it('an error closes the stream and opens a new one with a fresh ticket after three seconds', async () => {
    const env = await live();
    env.source.fail();
    expect(env.source.closed).toBe(true);
    env.timers.advance(2999);
    await settle();
    expect(ticketCalls(env.core)).toBe(0);
    expect(env.sources).toHaveLength(1);
    env.timers.advance(1);
    await vi.waitFor(() => expect(env.sources).toHaveLength(2));
    expect(ticketCalls(env.core)).toBe(1);
    expect(env.sources[1].url).toBe('https://comunidad.example.test/v1/events?ticket=t-2');
    // Events of the closed stream are not handled any more.
    env.source.emit('chat.read', { type: 'chat.read', conversation_id: 'c-7', message_id: 'old' });
    expect(env.client.state.lastReadByConversation).toEqual({});
  });

  it('a ticket failure is tried again after five seconds', async () => {
    const core = new ScriptedCore();
    core.social = { [TICKET]: { fail: 'backend rechazo la solicitud social: 500' } };
    const env = setup({ core });
    env.start();
    await vi.waitFor(() => expect(env.timers.delays).toContain(5000));
    expect(env.sources).toHaveLength(0);
    core.social[TICKET] = { ticket: 'segundo' };
    core.calls = [];
    env.timers.advance(4999);
    await settle();
    expect(ticketCalls(core)).toBe(0);
    env.timers.advance(1);
    await vi.waitFor(() => expect(env.sources).toHaveLength(1));
    expect(env.sources[0].url).toBe('https://comunidad.example.test/v1/events?ticket=segundo');
  });

  it('signing out closes the stream, clears its timer, and a ticket that arrives later opens nothing', async () => {
    const env = await live();
    env.source.fail();
    expect(env.timers.delays).toContain(3000);
    env.client.update({ ...env.inputs, connected: false });
    expect(env.timers.delays).not.toContain(3000);

    let answer: (value: unknown) => void = () => {};
    const core = new ScriptedCore();
    core.social = { [TICKET]: () => new Promise((resolve) => (answer = resolve)) };
    const late = setup({ core });
    late.start();
    await vi.waitFor(() => expect(core.socialCalls()).toContain(TICKET));
    late.client.stop();
    answer({ ticket: 'tarde' });
    await settle();
    expect(late.sources).toEqual([]);
  });

  it('a service that goes away, and a blank address, keep the stream shut', async () => {
    const env = await live();
    env.client.update({ ...env.inputs, backendUrl: '  ' });
    expect(env.source.closed).toBe(true);
    await settle();
    expect(env.sources).toHaveLength(1);
    expect(env.timers.count).toBe(0);
  });

  it('data that is not a JSON object of a known type is ignored', async () => {
    const env = await live();
    const before = env.client.state;
    for (const data of ['not json', '42', '"chat.read"', JSON.stringify({ type: 'chat.unknown' }), JSON.stringify({ conversation_id: 'c-7' })]) {
      env.source.emit('chat.read', data);
    }
    expect(env.client.state).toBe(before);
    expect(env.core.calls).toEqual([]);
  });
});

interface EventRow {
  name: string;
  event: Record<string, unknown>;
  inputs?: Partial<SocialInputs>;
  social?: Record<string, Rule>;
  select?: string;
  messages?: Record<string, Array<Record<string, unknown>>>;
  restrictions?: Array<Record<string, unknown>>;
  notice: { tone: string; title: string; message: string } | null;
  sound?: boolean;
  calls: string[];
  check?: (state: SocialClient['state']) => void;
}

const CEIBO = { id: 'u-2', display_name: 'Ceibo' };
const ME = { id: 'u-1', display_name: 'Arboleda' };
const message = (id: string, sender: unknown = CEIBO, body = 'hola') => ({ id, sender, body, created_at: '2026-12-14T01:00:00Z' });
const CONVERSATIONS = 'GET /v1/social/conversations';
const FRIENDS_AND_REQUESTS = ['GET /v1/social/friends', 'GET /v1/social/friend-requests'];
const MUTED_C7 = {
  [CONVERSATIONS]: { items: [{ id: 'c-7', kind: 'direct', title: 'Ceibo', last_message: null, unread_count: 0, muted: true, can_send: true }] },
};
const SETTINGS = (settings: Record<string, boolean>) => ({ 'GET /v1/social/me': { user: ME, settings } });
const NEW_FROM_CEIBO = { tone: 'info', title: 'Nuevo mensaje', message: 'Mensaje de Ceibo' };
const RESTRICTION = { id: 'r-9', scope: 'global', reason: 'spam', expires_at: null };

describe('event handling', () => {
  const rows: EventRow[] = [
    {
      name: 'a message from another player raises a notice with the sound and reloads the conversations',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m2') },
      messages: { 'c-7': [message('m1')] },
      notice: NEW_FROM_CEIBO,
      sound: true,
      calls: [CONVERSATIONS],
      check: (state) => expect(state.messages['c-7'].map((entry) => entry.id)).toEqual(['m1', 'm2']),
    },
    {
      name: 'a message with the id of one held replaces it at the end',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m1', CEIBO, 'editado') },
      messages: { 'c-7': [message('m1'), message('m2')] },
      notice: NEW_FROM_CEIBO,
      sound: true,
      calls: [CONVERSATIONS],
      check: (state) => expect(state.messages['c-7'].map((entry) => `${entry.id}:${entry.body}`)).toEqual(['m2:hola', 'm1:editado']),
    },
    {
      name: 'a message without a sender gets the anonymous notice',
      event: { type: 'chat.message', conversation_id: 'global', message: message('m3', null) },
      notice: { tone: 'info', title: 'Nuevo mensaje', message: 'Recibiste un mensaje nuevo' },
      sound: true,
      calls: [CONVERSATIONS],
    },
    {
      name: "the player's own message: no notice, no read mark, the conversations reloaded",
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m4', ME) },
      inputs: { chatVisible: true },
      select: 'c-7',
      notice: null,
      calls: [CONVERSATIONS],
      check: (state) => expect(state.messages['c-7'].map((entry) => entry.id)).toEqual(['m4']),
    },
    {
      name: 'the conversation being read is marked read at once, without a notice',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m5') },
      inputs: { chatVisible: true },
      select: 'c-7',
      notice: null,
      calls: ['POST /v1/social/conversations/c-7/read', CONVERSATIONS],
    },
    {
      name: 'a watched conversation whose id cannot stand in a path gets no read mark and no failure',
      event: { type: 'chat.message', conversation_id: 'a/b', message: message('m5') },
      inputs: { chatVisible: true },
      select: 'a/b',
      notice: null,
      calls: [CONVERSATIONS],
    },
    {
      name: 'the selected conversation with the chat page hidden still raises the notice',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m5') },
      select: 'c-7',
      notice: NEW_FROM_CEIBO,
      sound: true,
      calls: [CONVERSATIONS],
    },
    {
      name: 'a muted conversation: no notice, no sound',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m6') },
      social: MUTED_C7,
      notice: null,
      calls: [CONVERSATIONS],
    },
    {
      name: 'notifications off: no notice, no sound',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m7') },
      social: SETTINGS({ notifications_enabled: false }),
      notice: null,
      calls: [CONVERSATIONS],
    },
    {
      name: 'sounds off: the notice without the sound',
      event: { type: 'chat.message', conversation_id: 'c-7', message: message('m8') },
      social: SETTINGS({ chat_sounds_enabled: false }),
      notice: NEW_FROM_CEIBO,
      calls: [CONVERSATIONS],
    },
    {
      name: 'a deleted message loses its body and is marked deleted now',
      event: { type: 'chat.message_deleted', conversation_id: 'c-7', message_id: 'm2' },
      messages: { 'c-7': [message('m1'), message('m2')] },
      notice: null,
      calls: [],
      check: (state) =>
        expect(state.messages['c-7']).toEqual([message('m1'), { ...message('m2'), body: null, deleted: true, deleted_at: new Date(0).toISOString() }]),
    },
    {
      name: 'a cleared history empties the list and its cursor, with a notice',
      event: { type: 'chat.history_cleared', conversation_id: 'global' },
      messages: { global: [message('m1')], 'c-7': [message('m2')] },
      notice: { tone: 'info', title: 'Chat global actualizado', message: 'Moderación borró el historial del chat global.' },
      calls: [CONVERSATIONS],
      check: (state) => {
        expect(state.messages).toEqual({ global: [], 'c-7': [message('m2')] });
        expect(state.messageCursors.global).toBeNull();
      },
    },
    {
      name: 'a read mark of the peer is kept by conversation',
      event: { type: 'chat.read', conversation_id: 'c-7', message_id: 'm2' },
      notice: null,
      calls: [],
      check: (state) => expect(state.lastReadByConversation).toEqual({ 'c-7': 'm2' }),
    },
    {
      name: 'presence reloads friends and requests only',
      event: { type: 'presence.updated' },
      notice: null,
      calls: FRIENDS_AND_REQUESTS,
    },
    {
      name: 'friends reload friends, requests and conversations',
      event: { type: 'friends.updated' },
      notice: null,
      calls: [...FRIENDS_AND_REQUESTS, CONVERSATIONS],
    },
    {
      name: 'a friend request reloads the same and raises a notice',
      event: { type: 'friend_requests.updated' },
      notice: { tone: 'info', title: 'Solicitud de amistad', message: 'Tienes una nueva solicitud de amistad.' },
      calls: [...FRIENDS_AND_REQUESTS, CONVERSATIONS],
    },
    {
      name: 'a friend request with notifications off raises none',
      event: { type: 'friend_requests.updated' },
      social: SETTINGS({ notifications_enabled: false }),
      notice: null,
      calls: [...FRIENDS_AND_REQUESTS, CONVERSATIONS],
    },
    {
      name: 'a permanent restriction of the global chat goes first and replaces its old self',
      event: { type: 'moderation.updated', action: 'restricted', restriction: RESTRICTION },
      restrictions: [{ id: 'r-1', scope: 'direct', reason: 'x' }, { ...RESTRICTION, reason: 'antes' }],
      notice: { tone: 'danger', title: 'Acceso al chat restringido', message: 'Fuiste restringido del chat global. Motivo: spam. La restricción es permanente.' },
      calls: [],
      check: (state) => expect(state.restrictions.map((entry) => `${entry.id}:${entry.reason}`)).toEqual(['r-9:spam', 'r-1:x']),
    },
    {
      name: 'a restriction of the private messages with an unreadable expiry shows it as written',
      event: { type: 'moderation.updated', action: 'restricted', restriction: { id: 'r-2', scope: 'direct', reason: '<b>spam</b>', expires_at: 'pronto' } },
      notice: { tone: 'danger', title: 'Acceso al chat restringido', message: 'Fuiste restringido de los mensajes privados. Motivo: <b>spam</b>. Hasta pronto.' },
      calls: [],
    },
    {
      name: 'a revoked restriction is removed',
      event: { type: 'moderation.updated', action: 'restriction_revoked', restriction: { id: 'r-1' } },
      restrictions: [{ id: 'r-1', scope: 'all', reason: 'x' }, { id: 'r-2', scope: 'direct', reason: 'y' }],
      notice: { tone: 'success', title: 'Restricción retirada', message: 'Moderación restauró tu acceso al chat.' },
      calls: [],
      check: (state) => expect(state.restrictions.map((entry) => entry.id)).toEqual(['r-2']),
    },
    {
      name: 'another moderation action reloads the own profile',
      event: { type: 'moderation.updated', action: 'warned' },
      notice: { tone: 'info', title: 'Moderación', message: 'Tu acceso al chat fue actualizado por moderación.' },
      calls: ['GET /v1/social/me'],
    },
    {
      name: 'a restriction without its record reloads the own profile',
      event: { type: 'moderation.updated', action: 'restricted' },
      notice: { tone: 'info', title: 'Moderación', message: 'Tu acceso al chat fue actualizado por moderación.' },
      calls: ['GET /v1/social/me'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    const env = await live({}, { ...LISTS, 'GET /v1/social/me': { user: ME }, 'POST /v1/social/conversations/c-7/read': null, ...row.social });
    // The state the event meets, set after the stream opened: the handler reads it as it is now.
    if (row.select) env.client.setSelectedConversationId(row.select);
    if (row.inputs) env.client.update({ ...env.inputs, ...row.inputs });
    if (row.messages) Object.assign(env.client.state.messages, row.messages);
    if (row.restrictions) env.client.state.restrictions.push(...(row.restrictions as never[]));
    await settle();
    env.core.calls = [];
    env.source.emit(String(row.event.type), row.event);
    await settle();
    const notice = env.client.state.notice;
    expect(notice && { tone: notice.tone, title: notice.title, message: notice.message }).toEqual(row.notice);
    if (notice?.pieces) expect(notice.pieces.join('')).toBe(notice.message);
    expect(env.sound).toHaveBeenCalledTimes(row.sound ? 1 : 0);
    expect(env.core.socialCalls().sort()).toEqual([...row.calls].sort());
    if (row.calls.includes('POST /v1/social/conversations/c-7/read')) {
      expect(env.core.calls.find(([, args]) => String(args.path).endsWith('/read'))?.[1].body).toEqual({ message_id: 'm5' });
    }
    row.check?.(env.client.state);
  });

  it('a dated restriction shows its end as a Peruvian medium date and short time', async () => {
    const env = await live();
    const expires = '2026-12-20T18:30:00Z';
    env.source.emit('moderation.updated', { type: 'moderation.updated', action: 'restricted', restriction: { id: 'r-3', scope: 'all', reason: 'spam', expires_at: expires } });
    const shown = new Intl.DateTimeFormat('es-PE', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(expires));
    expect(shown).toMatch(/^\d{1,2} dic\.? 2026, \d{1,2}:\d{2}/);
    expect(env.client.state.notice?.message).toBe(`Fuiste restringido de todo el chat. Motivo: spam. Hasta ${shown}.`);
    // Fixed wording and the back-end's text are separate pieces.
    expect(env.client.state.notice?.pieces).toEqual(['Fuiste restringido de todo el chat', '. Motivo: ', 'spam', '. ', 'Hasta ', shown, '.']);
  });

  it('a typing mark falls back after six seconds unless renewed, and an inactive one clears it at once', async () => {
    const env = await live();
    const typing = (active: boolean) => env.source.emit('chat.typing', { type: 'chat.typing', conversation_id: 'c-7', active });
    typing(true);
    expect(env.client.state.typingByConversation['c-7']).toBe(true);
    env.timers.advance(4000);
    typing(true);
    env.timers.advance(5999);
    expect(env.client.state.typingByConversation['c-7']).toBe(true);
    env.timers.advance(1);
    expect(env.client.state.typingByConversation['c-7']).toBe(false);
    typing(true);
    typing(false);
    expect(env.client.state.typingByConversation['c-7']).toBe(false);
    expect(env.timers.delays).not.toContain(6000);
  });
});

describe('notices', () => {
  it('stay four seconds, eight when "danger"; a new one replaces the shown one and restarts the time; a click clears it', async () => {
    const env = await live();
    env.source.emit('friend_requests.updated', { type: 'friend_requests.updated' });
    env.timers.advance(3000);
    env.source.emit('moderation.updated', { type: 'moderation.updated', action: 'restricted', restriction: RESTRICTION });
    expect(env.client.state.notice?.tone).toBe('danger');
    env.timers.advance(7999);
    expect(env.client.state.notice?.tone).toBe('danger');
    env.timers.advance(1);
    expect(env.client.state.notice).toBeNull();
    env.source.emit('friend_requests.updated', { type: 'friend_requests.updated' });
    env.client.clearNotice();
    expect(env.client.state.notice).toBeNull();
    expect(env.timers.delays).not.toContain(4000);
  });
});

describe('page heartbeat', () => {
  const beats = (core: ScriptedCore) => core.calls.filter(([, args]) => `${args.method} ${args.path}` === HEARTBEAT).map(([, args]) => args.body);
  const LAUNCHER = { status: 'launcher', instance_uuid: null, instance_name: null };

  it('beats at once, then every minute while the page shows, and on focus, online and visible', async () => {
    const core = new ScriptedCore();
    const env = setup({ core });
    env.start();
    await vi.waitFor(() => expect(beats(core)).toEqual([LAUNCHER]));
    env.timers.advance(59_999);
    await settle();
    expect(beats(core)).toHaveLength(1);
    env.timers.advance(1);
    await settle();
    expect(beats(core)).toHaveLength(2);
    env.page.isHidden = true;
    env.timers.advance(60_000);
    await settle();
    expect(beats(core)).toHaveLength(2);
    env.page.isHidden = false;
    for (const signal of ['focus', 'online', 'visible'] as const) {
      env.page.fire(signal);
      await settle();
    }
    expect(beats(core)).toHaveLength(5);
  });

  // A client whose heartbeats stay in flight until the test answers the latest one.
  const held = async () => {
    const core = new ScriptedCore();
    const answers: Array<() => void> = [];
    core.social = { [HEARTBEAT]: () => new Promise<null>((resolve) => answers.push(() => resolve(null))) };
    const env = setup({ core });
    env.start();
    await vi.waitFor(() => expect(beats(core)).toHaveLength(1));
    return { ...env, answer: () => answers[answers.length - 1]() };
  };

  it('drops a trigger while one is in flight', async () => {
    const env = await held();
    const { answer } = env;
    env.page.fire('online');
    env.timers.advance(60_000);
    await settle();
    expect(beats(env.core)).toHaveLength(1);
    answer();
    await settle();
    env.page.fire('focus');
    await settle();
    expect(beats(env.core)).toHaveLength(2);
  });

  it('a change of the running instance beats at once with it, also right after one in flight', async () => {
    const env = await held();
    const { answer } = env;
    env.client.update({ ...env.inputs, playingInstanceUuid: 'quillon-rpg', playingInstanceName: 'RPG Quillon' });
    await settle();
    expect(beats(env.core)).toEqual([LAUNCHER]);
    answer();
    await vi.waitFor(() => expect(beats(env.core)).toEqual([LAUNCHER, { status: 'playing', instance_uuid: 'quillon-rpg', instance_name: 'RPG Quillon' }]));
    answer();
    await settle();
    // The minute starts over from the change.
    env.timers.advance(59_999);
    await settle();
    expect(beats(env.core)).toHaveLength(2);
  });

  it('stops with the session: no timer, no page listeners, no beat on focus', async () => {
    const env = await live();
    expect(env.page.listening).toBe(3);
    env.client.update({ ...env.inputs, connected: false });
    expect(env.page.listening).toBe(0);
    expect(env.timers.delays).not.toContain(60_000);
    env.page.fire('focus');
    await settle();
    expect(beats(env.core)).toEqual([]);
  });

  it('a back-end without the service gets no ticket, no stream and no heartbeat', async () => {
    const env = setup({ fetchRules: { [CAPS_URL]: { body: DISABLED } } });
    env.start();
    await vi.waitFor(() => expect(env.seen).toHaveLength(1));
    await settle();
    await settle();
    expect(env.core.calls).toEqual([]);
    expect(env.sources).toEqual([]);
    expect(env.page.listening).toBe(0);
  });
});

describe('chat sound', () => {
  // An audio context that writes down what the tone asks of it.
  const recordingContext = () => {
    const log: string[] = [];
    const param = (name: string) => ({
      value: 0,
      setValueAtTime: (value: number, at: number) => log.push(`${name} set ${value} @${at}`),
      exponentialRampToValueAtTime: (value: number, at: number) => log.push(`${name} ramp ${value} @${at}`),
    });
    let ended: (() => void) | null = null;
    const context: ToneContext & { closed: number } = {
      closed: 0,
      currentTime: 2,
      destination: 'speakers',
      createOscillator: () => ({
        type: '',
        frequency: param('frequency'),
        connect: (target: unknown) => log.push(`oscillator -> ${target === context.destination ? 'speakers' : 'gain'}`),
        set onended(run: (() => void) | null) {
          ended = run;
        },
        get onended() {
          return ended;
        },
        start: (at: number) => log.push(`start @${at}`),
        stop: (at: number) => log.push(`stop @${at}`),
      }),
      createGain: () => ({ gain: param('gain'), connect: (target: unknown) => log.push(`gain -> ${target === 'speakers' ? 'speakers' : '?'}`) }),
      close: () => {
        context.closed += 1;
        return Promise.resolve();
      },
    };
    return { context, log, end: () => ended?.() };
  };

  it('plays one 620 Hz tone that rises to 0.04 in 10 ms, falls by 120 ms, stops at 130 ms, then closes its context', () => {
    const { context, log, end } = recordingContext();
    playChatSound(() => context);
    expect(log).toEqual([
      'frequency set 620 @2',
      'gain set 0.0001 @2',
      'gain ramp 0.04 @2.01',
      'gain ramp 0.0001 @2.12',
      'oscillator -> gain',
      'gain -> speakers',
      'start @2',
      'stop @2.13',
    ]);
    expect(context.closed).toBe(0);
    end();
    expect(context.closed).toBe(1);
  });

  it('makes no sound, and no error, where the page has no audio', () => {
    expect(() => playChatSound(() => null)).not.toThrow();
    const { context } = recordingContext();
    context.createOscillator = () => {
      throw new Error('sin audio');
    };
    expect(() => playChatSound(() => context)).not.toThrow();
    expect(context.closed).toBe(1);
  });
});

describe('instance event stream', () => {
  const conditions = { desktop: true, backendUrl: 'https://comunidad.example.test/', signedIn: true, profileId: 'p-1', profileName: 'Arboleda Ñ&1' };
  const make = () => {
    const sources: FakeSource[] = [];
    const reload = vi.fn();
    const stream = new InstanceEventStream(reload, (url) => {
      const source = new FakeSource(url);
      sources.push(source);
      return source;
    });
    return { sources, reload, stream };
  };

  it('opens at "/v1/events" with the profile keys and reloads the list on the four instance events only', () => {
    const { sources, reload, stream } = make();
    stream.update(conditions);
    expect(sources.map((source) => source.url)).toEqual(['https://comunidad.example.test/v1/events?profile_id=p-1&profile_name=Arboleda+%C3%91%261']);
    for (const name of ['connected', 'instances.updated', 'instances.presence', 'security.updated', 'chat.message']) sources[0].emit(name, {});
    expect(reload).toHaveBeenCalledTimes(4);
  });

  it('after errors opens again after waits of 1 s doubling up to 60 s, starting over once a stream opens', () => {
    const waits: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
    const timers = {
      setTimeout: (run: () => void, ms: number) => {
        const handle = { run, ms, cleared: false };
        waits.push(handle);
        return handle;
      },
      clearTimeout: (handle: unknown) => {
        (handle as { cleared: boolean }).cleared = true;
      },
    };
    const sources: FakeSource[] = [];
    const stream = new InstanceEventStream(vi.fn(), (url) => {
      const source = new FakeSource(url);
      sources.push(source);
      return source;
    }, timers);
    stream.update(conditions);
    const failAndWait = () => {
      const source = sources.at(-1)!;
      source.fail();
      expect(source.closed).toBe(true);
      // Nothing opens before the wait ends.
      expect(sources.at(-1)).toBe(source);
      const wait = waits.at(-1)!;
      wait.run();
      expect(sources.at(-1)).not.toBe(source);
      return wait.ms;
    };
    expect(Array.from({ length: 9 }, failAndWait)).toEqual([1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000]);
    sources.at(-1)!.emit('open', {});
    expect(failAndWait()).toBe(1000);
    expect(failAndWait()).toBe(2000);
    sources.at(-1)!.emit('connected', {});
    expect(failAndWait()).toBe(1000);
    // A late error of a replaced stream asks for no new wait; closing cancels the pending one.
    const before = waits.length;
    sources.at(-2)!.fail();
    expect(waits).toHaveLength(before);
    sources.at(-1)!.fail();
    expect(waits).toHaveLength(before + 1);
    stream.close();
    expect(waits.at(-1)!.cleared).toBe(true);
  });

  it.each<[string, Partial<typeof conditions>, boolean]>([
    ['the same conditions keep it', {}, false],
    ['a new profile name alone keeps it', { profileName: 'Otro' }, false],
    ['another profile id opens a new one', { profileId: 'p-2' }, true],
    ['another address opens a new one', { backendUrl: 'https://otra.example.test' }, true],
  ])('%s', (_name, change, reopened) => {
    const { sources, stream } = make();
    stream.update(conditions);
    stream.update({ ...conditions, ...change });
    expect(sources[0].closed).toBe(reopened);
    expect(sources).toHaveLength(reopened ? 2 : 1);
  });

  it.each<[string, Partial<typeof conditions>]>([
    ['signed out', { signedIn: false }],
    ['outside the desktop application', { desktop: false }],
    ['without an address', { backendUrl: ' ' }],
    ['without a profile id', { profileId: null as unknown as string }],
  ])('none while %s, and the open one closes', (_name, change) => {
    const { sources, stream } = make();
    stream.update(conditions);
    stream.update({ ...conditions, ...change });
    expect(sources).toHaveLength(1);
    expect(sources[0].closed).toBe(true);
    const fresh = make();
    fresh.stream.update({ ...conditions, ...change });
    expect(fresh.sources).toEqual([]);
  });
});
