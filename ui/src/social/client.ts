// The client of the community back-end's friends-and-chat service: whether the service is offered, the
// player's social session (opened by the core), and the lists and operations of the friends panel and the
// chat. Every social request goes through the core's `social_request`, which adds the session token; only
// the capabilities and the event stream are read directly. While the session is open the client listens
// to the back-end's event stream and sends the page's presence heartbeat. The shell creates one client
// and feeds it its inputs with `update`.
import { isCredentialHostRefusal } from '../errors/classify';
import { type CorePort, desktopCorePort, failureText } from '../storage/corePort';
import { playChatSound } from './sound';
import { type KeyValueStore, SOCIAL_CAPABILITIES_LAST_KEY, browserStore, isPlainObject, socialCapabilitiesKey, writeTextQuietly } from '../storage/store';
import {
  FRIEND_REQUEST_NOTICE,
  HISTORY_CLEARED_NOTICE,
  MODERATION_NOTICE,
  REVOKED_NOTICE,
  SOCIAL_EVENT_NAMES,
  type SocialEvent,
  eventId,
  newMessageNotice,
  readSocialEvent,
  restrictedNotice,
} from './events';
import { type EventSourceFactory, Heartbeat, type PageSignals, TicketedStream, browserEventSource, browserPageSignals } from './live';
import {
  type Conversation,
  CREDENTIAL_HOST_CAPABILITIES,
  DEFAULT_CAPABILITIES,
  DEFAULT_SOCIAL_SETTINGS,
  type FriendRequest,
  NOTICE_MS,
  PATHS,
  type Restriction,
  SESSION_LOG_PREFIX,
  SESSION_RETRY_MS,
  type SocialCapabilities,
  type SocialMessage,
  type SocialNotice,
  type SocialSettings,
  type SocialUser,
  TEXT,
  TYPING_MS,
  backendBase,
  cachedCapabilities,
  field,
  isRestrictionFailure,
  isTransientFailure,
  listOf,
  readCapabilities,
  startingCapabilities,
  withMessage,
} from './model';

export interface SocialInputs {
  backendUrl: string;
  connected: boolean;
  microsoftClientId: string;
  authProvider?: string;
  playingInstanceUuid?: string | null;
  playingInstanceName?: string | null;
  chatVisible: boolean;
}

export interface SocialTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SocialLog {
  warn(...parts: unknown[]): void;
  error(...parts: unknown[]): void;
}

export interface SocialClientOptions {
  core?: CorePort;
  store?: KeyValueStore;
  fetch?: typeof fetch;
  timers?: SocialTimers;
  now?: () => number;
  log?: SocialLog;
  eventSource?: EventSourceFactory;
  page?: PageSignals;
  // The chat sound (a short tone; nothing where the page has no audio).
  sound?: () => void;
}

export interface SocialState {
  capabilities: SocialCapabilities;
  me: SocialUser | null;
  friends: SocialUser[];
  requests: FriendRequest[];
  sentRequests: FriendRequest[];
  conversations: Conversation[];
  messages: Record<string, SocialMessage[]>;
  messageCursors: Record<string, string | null>;
  selectedConversationId: string | null;
  selectedConversation: Conversation | null;
  settings: SocialSettings;
  restrictions: Restriction[];
  loading: boolean;
  error: string | null;
  sessionReady: boolean;
  typingByConversation: Record<string, boolean>;
  lastReadByConversation: Record<string, string>;
  notice: SocialNotice | null;
  unreadCount: number;
}

const realTimers: SocialTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const consoleLog: SocialLog = {
  warn: (...parts) => console.warn(...parts),
  error: (...parts) => console.error(...parts),
};

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(failureText(error));
}

function unread(conversations: readonly Conversation[]): number {
  return conversations.reduce((sum, conversation) => sum + (Number.isFinite(conversation.unread_count) ? conversation.unread_count : 0), 0);
}

export class SocialClient {
  protected readonly core: CorePort;
  protected readonly store: KeyValueStore;
  protected readonly fetcher: typeof fetch;
  protected readonly timers: SocialTimers;
  protected readonly now: () => number;
  protected readonly log: SocialLog;
  private readonly eventSource: EventSourceFactory;
  private readonly page: PageSignals;
  private readonly sound: () => void;
  private readonly listeners = new Set<() => void>();

  protected current: SocialState;
  protected inputs: SocialInputs | null = null;

  // Raised whenever the capability conditions (address, signed in) change; older replies are dropped.
  private capabilityRun = 0;
  // Whether the capabilities held are this address's own (its cache or its reply): the session waits
  // for them rather than trusting what another address said.
  private capabilitiesSettled = false;
  // The back-end address the core refused to send credentials to: the refusal holds for as long as the
  // launcher runs (the community API host is fixed at start-up), so its capabilities stay unavailable.
  private credentialRefusedFor: string | null = null;
  // The session conditions the running session belongs to, and a counter that retires older runs.
  private sessionKey: string | null = null;
  private sessionRun = 0;
  private retryHandle: unknown = null;
  private noticeHandle: unknown = null;
  // The selection whose first page was last loaded automatically, so that it loads once per visit.
  private autoLoaded: string | null = null;
  // The event stream and the heartbeat, with the conditions each was started under.
  private stream: TicketedStream | null = null;
  private streamKey: string | null = null;
  private heartbeat: Heartbeat | null = null;
  private heartbeatInstance: string | null = null;
  private readonly typingHandles = new Map<string, unknown>();

  constructor(initialBackendUrl: string, options: SocialClientOptions = {}) {
    this.core = options.core ?? desktopCorePort;
    this.store = options.store ?? browserStore();
    this.fetcher = options.fetch ?? ((input, init) => fetch(input, init));
    this.timers = options.timers ?? realTimers;
    this.now = options.now ?? Date.now;
    this.log = options.log ?? consoleLog;
    this.eventSource = options.eventSource ?? browserEventSource;
    this.page = options.page ?? browserPageSignals;
    this.sound = options.sound ?? (() => playChatSound());
    this.current = {
      capabilities: startingCapabilities(this.store, initialBackendUrl),
      me: null,
      friends: [],
      requests: [],
      sentRequests: [],
      conversations: [],
      messages: {},
      messageCursors: {},
      selectedConversationId: null,
      selectedConversation: null,
      settings: { ...DEFAULT_SOCIAL_SETTINGS },
      restrictions: [],
      loading: false,
      error: null,
      sessionReady: false,
      typingByConversation: {},
      lastReadByConversation: {},
      notice: null,
      unreadCount: 0,
    };
  }

  get state(): SocialState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  protected set(patch: Partial<SocialState>): void {
    const next = { ...this.current, ...patch };
    if (patch.conversations || 'selectedConversationId' in patch) {
      next.selectedConversation = next.conversations.find((conversation) => conversation.id === next.selectedConversationId) ?? null;
      next.unreadCount = unread(next.conversations);
    }
    this.current = next;
    this.listeners.forEach((listener) => listener());
    if ('sessionReady' in patch || 'capabilities' in patch) this.syncLive();
  }

  // ---- inputs and the work they start ----

  update(inputs: SocialInputs): void {
    const before = this.inputs;
    this.inputs = { ...inputs };
    if (!before || before.backendUrl !== inputs.backendUrl || before.connected !== inputs.connected) this.runCapabilities();
    this.syncSession();
    if (!before || before.chatVisible !== inputs.chatVisible) {
      if (!inputs.chatVisible) this.autoLoaded = null;
      this.autoLoadSelection();
    }
    this.syncLive();
  }

  // Ends everything in flight (the page goes away); a later `update` starts afresh.
  stop(): void {
    this.inputs = null;
    this.capabilityRun += 1;
    this.sessionRun += 1;
    this.sessionKey = null;
    this.cancelRetry();
    if (this.noticeHandle !== null) this.timers.clearTimeout(this.noticeHandle);
    this.noticeHandle = null;
    this.syncLive();
    this.typingHandles.forEach((handle) => this.timers.clearTimeout(handle));
    this.typingHandles.clear();
  }

  protected get provider(): string {
    const provider = this.inputs?.authProvider;
    return typeof provider === 'string' && provider.trim() !== '' ? provider : 'microsoft';
  }

  private runCapabilities(): void {
    const run = ++this.capabilityRun;
    this.capabilitiesSettled = false;
    const inputs = this.inputs;
    if (!inputs || !inputs.connected) return;
    if (inputs.backendUrl.trim() === '') {
      this.capabilitiesSettled = true;
      this.set({ capabilities: DEFAULT_CAPABILITIES });
      return;
    }
    const ownKey = socialCapabilitiesKey(inputs.backendUrl);
    const cached = cachedCapabilities(this.store, ownKey);
    if (cached) {
      this.capabilitiesSettled = true;
      this.set({ capabilities: this.credentialRefusedFor === inputs.backendUrl ? CREDENTIAL_HOST_CAPABILITIES : cached });
    }
    const adopt = (capabilities: SocialCapabilities) => {
      if (run !== this.capabilityRun) return;
      this.capabilitiesSettled = true;
      this.set({ capabilities: this.credentialRefusedFor === inputs.backendUrl ? CREDENTIAL_HOST_CAPABILITIES : capabilities });
      this.syncSession();
    };
    void (async () => {
      try {
        const response = await this.fetcher(PATHS.capabilities(inputs.backendUrl), { method: 'GET', credentials: 'omit', headers: { Accept: 'application/json' } });
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        const text = await response.text();
        const capabilities = readCapabilities(JSON.parse(text));
        if (!capabilities) throw new Error('capacidades ilegibles');
        if (run !== this.capabilityRun) return;
        writeTextQuietly(this.store, ownKey, text);
        writeTextQuietly(this.store, SOCIAL_CAPABILITIES_LAST_KEY, text);
        adopt(capabilities);
      } catch {
        adopt(cached ?? DEFAULT_CAPABILITIES);
      }
    })();
  }

  // Opens the session whenever the service is offered to a signed-in player and the address, provider
  // or client id changed; closes it when the service goes away or the player signs out.
  private syncSession(): void {
    const inputs = this.inputs;
    const wanted = Boolean(inputs?.connected) && this.capabilitiesSettled && this.current.capabilities.enabled;
    const key = wanted && inputs ? JSON.stringify([inputs.backendUrl, this.provider, inputs.microsoftClientId]) : null;
    if (key === this.sessionKey) return;
    this.sessionKey = key;
    this.sessionRun += 1;
    this.cancelRetry();
    if (key === null) {
      if (this.current.sessionReady) this.set({ sessionReady: false });
      return;
    }
    this.startSession(true).catch(() => {});
  }

  private cancelRetry(): void {
    if (this.retryHandle !== null) this.timers.clearTimeout(this.retryHandle);
    this.retryHandle = null;
  }

  private async startSession(automatic: boolean): Promise<void> {
    const run = this.sessionRun;
    const inputs = this.inputs;
    if (!inputs) throw new Error(TEXT.desktopOnly);
    this.set({ sessionReady: false, loading: true, error: null });
    try {
      await this.command('ensure_social_session', { clientId: inputs.microsoftClientId, backendUrl: inputs.backendUrl, provider: this.provider });
    } catch (error) {
      const text = failureText(error);
      if (run !== this.sessionRun) throw asError(error);
      if (isCredentialHostRefusal(text)) {
        // Not a failure to show or retry: the service is unavailable with this back-end.
        this.log.warn(SESSION_LOG_PREFIX, text);
        this.credentialRefusedFor = inputs.backendUrl;
        this.set({ capabilities: CREDENTIAL_HOST_CAPABILITIES, error: null, loading: false });
        this.syncSession();
        throw asError(error);
      }
      this.set({ error: text, loading: false });
      const transient = isTransientFailure(text);
      if (transient) this.log.warn(SESSION_LOG_PREFIX, text);
      else this.log.error(SESSION_LOG_PREFIX, text);
      if (automatic && transient) {
        this.cancelRetry();
        this.retryHandle = this.timers.setTimeout(() => {
          this.retryHandle = null;
          if (run === this.sessionRun) this.startSession(true).catch(() => {});
        }, SESSION_RETRY_MS);
      }
      throw asError(error);
    }
    if (run !== this.sessionRun) return;
    // A retry still waiting (the player's own retry got there first) is no longer needed.
    this.cancelRetry();
    this.set({ sessionReady: true });
    this.autoLoadSelection();
    await this.refreshAll();
  }

  // ---- commands ----

  protected command<T>(name: string, args: Record<string, unknown>): Promise<T> {
    if (!this.core.isDesktopShell()) return Promise.reject(new Error(TEXT.desktopOnly));
    return this.core.invoke<T>(name, args).catch((error: unknown) => Promise.reject(asError(error)));
  }

  // One request of the social API through the core. `path` comes from PATHS only.
  protected request<T = unknown>(method: 'GET' | 'POST' | 'PATCH' | 'DELETE', path: string, body: unknown = null): Promise<T> {
    const inputs = this.inputs;
    if (!inputs) return Promise.reject(new Error(TEXT.desktopOnly));
    return this.command<T>('social_request', {
      backendUrl: inputs.backendUrl,
      provider: this.provider,
      clientId: inputs.microsoftClientId,
      method,
      path,
      body,
    });
  }

  // ---- lists ----

  protected async loadFriendsAndRequests(): Promise<void> {
    const [friends, requests] = await Promise.all([this.request('GET', PATHS.friends()), this.request('GET', PATHS.requests())]);
    this.set({
      friends: listOf<SocialUser>(field(friends, 'items')),
      requests: listOf<FriendRequest>(field(requests, 'items')),
      sentRequests: listOf<FriendRequest>(field(requests, 'sent')),
    });
  }

  protected async loadConversations(): Promise<void> {
    const reply = await this.request('GET', PATHS.conversations());
    const conversations = listOf<Conversation>(field(reply, 'items'));
    const selected = this.current.selectedConversationId;
    const kept = selected !== null && conversations.some((conversation) => conversation.id === selected) ? selected : null;
    this.set({ conversations, selectedConversationId: kept });
  }

  protected async loadProfile(): Promise<void> {
    const reply = await this.request('GET', PATHS.me());
    const user = field(reply, 'user');
    const settings = field(reply, 'settings');
    this.set({
      me: isPlainObject(user) ? (user as SocialUser) : null,
      settings: isPlainObject(settings) ? { ...DEFAULT_SOCIAL_SETTINGS, ...settings } : { ...DEFAULT_SOCIAL_SETTINGS },
      restrictions: listOf<Restriction>(field(reply, 'restrictions')),
    });
  }

  // Runs loads side by side; a failure of any becomes the shown error, the other lists still land.
  protected async reload(...loads: Array<() => Promise<void>>): Promise<void> {
    await Promise.all(
      loads.map((load) =>
        load().catch((error: unknown) => {
          this.set({ error: failureText(error) });
        }),
      ),
    );
  }

  async refreshAll(): Promise<void> {
    if (!this.current.capabilities.enabled) return;
    this.set({ loading: true, error: null });
    await this.reload(
      () => this.loadFriendsAndRequests(),
      () => this.loadConversations(),
      () => this.loadProfile(),
    );
    this.set({ loading: false });
  }

  // The player's own retry: opens the session again, then reloads the lists. Failures reach the caller.
  reconnect(): Promise<void> {
    return this.startSession(false);
  }

  // ---- messages ----

  async loadMessages(conversationId: string, older: boolean): Promise<void> {
    let path: string;
    if (older) {
      const cursor = this.current.messageCursors[conversationId];
      if (cursor === undefined || cursor === null || cursor === '') return;
      path = PATHS.messages(conversationId, String(cursor));
    } else {
      path = PATHS.messages(conversationId);
    }
    const reply = await this.request('GET', path);
    const items = listOf<SocialMessage>(field(reply, 'items'));
    const cursor = field(reply, 'next_cursor');
    const existing = this.current.messages[conversationId] ?? [];
    this.set({
      messages: { ...this.current.messages, [conversationId]: older ? [...items, ...existing] : items },
      messageCursors: { ...this.current.messageCursors, [conversationId]: typeof cursor === 'string' && cursor !== '' ? cursor : null },
    });
    if (items.length > 0) {
      await this.request('POST', PATHS.read(conversationId), { message_id: items[items.length - 1].id }).catch(() => {});
    }
    await this.reload(() => this.loadConversations());
  }

  async sendMessage(conversationId: string, text: string): Promise<void> {
    let reply: unknown;
    try {
      reply = await this.request('POST', PATHS.send(conversationId), { body: text });
    } catch (error) {
      if (isRestrictionFailure(failureText(error))) await this.reload(() => this.loadProfile());
      throw error;
    }
    const message = field(reply, 'message');
    if (isPlainObject(message)) {
      const list = this.current.messages[conversationId] ?? [];
      this.set({ messages: { ...this.current.messages, [conversationId]: withMessage(list, message as SocialMessage) } });
    }
    await this.reload(() => this.loadConversations());
  }

  async deleteMessage(messageId: string): Promise<void> {
    await this.request('DELETE', PATHS.message(messageId));
  }

  // ---- people ----

  async searchUsers(query: string): Promise<SocialUser[]> {
    const trimmed = query.trim();
    if (trimmed.length < 2) return [];
    return listOf<SocialUser>(field(await this.request('GET', PATHS.search(trimmed)), 'items'));
  }

  // Returns the request's status: "accepted" when the other player had already asked.
  async sendFriendRequest(userId: string): Promise<string> {
    const reply = await this.request('POST', PATHS.requests(), { target_user_id: userId });
    await this.reload(
      () => this.loadFriendsAndRequests(),
      () => this.loadConversations(),
    );
    const status = field(reply, 'status');
    return typeof status === 'string' ? status : '';
  }

  async answerRequest(requestId: string, accept: boolean): Promise<void> {
    await this.request('POST', PATHS.answer(requestId, accept));
    await this.reload(
      () => this.loadFriendsAndRequests(),
      () => this.loadConversations(),
    );
  }

  async cancelRequest(requestId: string): Promise<void> {
    await this.request('DELETE', PATHS.request(requestId));
    await this.reload(() => this.loadFriendsAndRequests());
  }

  async removeFriend(userId: string): Promise<void> {
    await this.request('DELETE', PATHS.friend(userId));
    await this.reload(
      () => this.loadFriendsAndRequests(),
      () => this.loadConversations(),
    );
  }

  async blockUser(userId: string): Promise<void> {
    await this.request('POST', PATHS.block(userId));
    await this.reload(
      () => this.loadFriendsAndRequests(),
      () => this.loadConversations(),
    );
  }

  // ---- conversations and settings ----

  async setConversationMuted(conversationId: string, muted: boolean): Promise<void> {
    await this.request('PATCH', PATHS.conversation(conversationId), { muted });
    await this.reload(() => this.loadConversations());
  }

  async sendTyping(conversationId: string, active: boolean): Promise<void> {
    await this.request('POST', PATHS.typing(conversationId), { active });
  }

  async updateSettings(settings: SocialSettings): Promise<void> {
    const reply = await this.request('PATCH', PATHS.settings(), settings);
    const saved = field(reply, 'settings');
    if (isPlainObject(saved)) this.set({ settings: { ...DEFAULT_SOCIAL_SETTINGS, ...saved } });
  }

  async reportMessage(messageId: string, reportedUserId: string, reason: string, details: string): Promise<void> {
    await this.request('POST', PATHS.reports(), {
      message_id: messageId,
      reported_user_id: reportedUserId,
      reason,
      details: details.trim() === '' ? null : details,
    });
    this.showNotice({ tone: 'success', title: TEXT.reportSentTitle, message: TEXT.reportSentMessage });
  }

  setSelectedConversationId(conversationId: string | null): void {
    this.set({ selectedConversationId: conversationId });
    this.autoLoadSelection();
  }

  // The first page of the selected conversation, once per selection while the chat is shown.
  private autoLoadSelection(): void {
    const id = this.current.selectedConversationId;
    const ready = Boolean(this.inputs?.chatVisible) && this.current.capabilities.enabled && this.current.sessionReady;
    if (!ready || id === null) {
      if (id === null) this.autoLoaded = null;
      return;
    }
    if (this.autoLoaded === id) return;
    this.autoLoaded = id;
    this.loadMessages(id, false).catch((error: unknown) => this.set({ error: failureText(error) }));
  }

  // ---- notices ----

  protected showNotice(notice: SocialNotice): void {
    if (this.noticeHandle !== null) this.timers.clearTimeout(this.noticeHandle);
    this.set({ notice });
    this.noticeHandle = this.timers.setTimeout(
      () => {
        this.noticeHandle = null;
        this.set({ notice: null });
      },
      notice.tone === 'danger' ? NOTICE_MS.danger : NOTICE_MS.other,
    );
  }

  clearNotice(): void {
    if (this.noticeHandle !== null) this.timers.clearTimeout(this.noticeHandle);
    this.noticeHandle = null;
    this.set({ notice: null });
  }

  // The address the page's direct requests (event streams) use.
  protected get base(): string {
    return backendBase(this.inputs?.backendUrl ?? '');
  }

  // ---- the event stream and the heartbeat ----

  // Starts, restarts or stops the stream and the heartbeat to match the current conditions.
  private syncLive(): void {
    const inputs = this.inputs;
    const open = Boolean(inputs?.connected) && this.current.capabilities.enabled && this.current.sessionReady;
    const streamKey = open && this.base !== '' ? this.base : null;
    if (streamKey !== this.streamKey) {
      this.stream?.stop();
      this.stream = null;
      this.streamKey = streamKey;
      if (streamKey !== null) {
        this.stream = new TicketedStream({
          timers: this.timers,
          source: this.eventSource,
          names: SOCIAL_EVENT_NAMES,
          ticket: () => this.eventTicket(),
          url: (ticket) => PATHS.events(streamKey, ticket),
          onData: (data) => this.handleEventData(data),
        });
        this.stream.start();
      }
    }
    if (!open) {
      this.heartbeat?.stop();
      this.heartbeat = null;
      this.heartbeatInstance = null;
      return;
    }
    const instance = JSON.stringify([inputs?.playingInstanceUuid ?? null, inputs?.playingInstanceName ?? null]);
    if (!this.heartbeat) {
      this.heartbeat = new Heartbeat({ timers: this.timers, page: this.page, send: () => this.sendHeartbeat() });
      this.heartbeatInstance = instance;
      this.heartbeat.start();
    } else if (instance !== this.heartbeatInstance) {
      this.heartbeatInstance = instance;
      this.heartbeat.restart();
    }
  }

  private async eventTicket(): Promise<string> {
    const ticket = field(await this.request('POST', PATHS.eventsTicket()), 'ticket');
    if (typeof ticket !== 'string' || ticket === '') throw new Error('sin ticket de eventos');
    return ticket;
  }

  // The body reads the running instance at the moment it is sent.
  private sendHeartbeat(): Promise<unknown> {
    const uuid = this.inputs?.playingInstanceUuid ?? null;
    const playing = typeof uuid === 'string' && uuid !== '';
    return this.request('POST', PATHS.heartbeat(), {
      status: playing ? 'playing' : 'launcher',
      instance_uuid: playing ? uuid : null,
      instance_name: playing ? (this.inputs?.playingInstanceName ?? null) : null,
    });
  }

  private handleEventData(data: unknown): void {
    const event = readSocialEvent(data);
    if (event) this.handleEvent(event);
  }

  // One event of the stream. Reads the state and inputs as they are now, not as they were when the
  // stream opened.
  protected handleEvent(event: SocialEvent): void {
    const notify = this.current.settings.notifications_enabled !== false;
    switch (event.type) {
      case 'chat.message':
        this.onChatMessage(event);
        return;
      case 'chat.message_deleted': {
        const conversationId = eventId(event.conversation_id);
        const messageId = eventId(event.message_id);
        if (conversationId === null || messageId === null) return;
        const list = this.current.messages[conversationId];
        if (!list) return;
        const deletedAt = new Date(this.now()).toISOString();
        this.set({
          messages: {
            ...this.current.messages,
            [conversationId]: list.map((message) => (String(message.id) === messageId ? { ...message, body: null, deleted: true, deleted_at: deletedAt } : message)),
          },
        });
        return;
      }
      case 'chat.history_cleared': {
        const conversationId = eventId(event.conversation_id);
        if (conversationId === null) return;
        this.set({
          messages: { ...this.current.messages, [conversationId]: [] },
          messageCursors: { ...this.current.messageCursors, [conversationId]: null },
        });
        this.showNotice(HISTORY_CLEARED_NOTICE);
        void this.reload(() => this.loadConversations());
        return;
      }
      case 'chat.typing': {
        const conversationId = eventId(event.conversation_id);
        if (conversationId === null) return;
        this.setTyping(conversationId, event.active === true);
        return;
      }
      case 'chat.read': {
        const conversationId = eventId(event.conversation_id);
        const messageId = eventId(event.message_id);
        if (conversationId === null || messageId === null) return;
        this.set({ lastReadByConversation: { ...this.current.lastReadByConversation, [conversationId]: messageId } });
        return;
      }
      case 'presence.updated':
        void this.reload(() => this.loadFriendsAndRequests());
        return;
      case 'friends.updated':
      case 'friend_requests.updated':
        void this.reload(
          () => this.loadFriendsAndRequests(),
          () => this.loadConversations(),
        );
        if (event.type === 'friend_requests.updated' && notify) this.showNotice(FRIEND_REQUEST_NOTICE);
        return;
      case 'moderation.updated':
        this.onModeration(event);
        return;
    }
  }

  private onChatMessage(event: SocialEvent): void {
    const conversationId = eventId(event.conversation_id);
    const message = event.message;
    if (conversationId === null || !isPlainObject(message) || eventId(message.id) === null) return;
    const received = message as SocialMessage;
    this.set({ messages: { ...this.current.messages, [conversationId]: withMessage(this.current.messages[conversationId] ?? [], received) } });
    const senderId = isPlainObject(received.sender) ? received.sender.id : undefined;
    const fromOther = senderId !== this.current.me?.id;
    const watched = Boolean(this.inputs?.chatVisible) && this.current.selectedConversationId === conversationId;
    if (fromOther && watched) {
      // Failures, a refused identifier among them, are ignored.
      Promise.resolve()
        .then(() => this.request('POST', PATHS.read(conversationId), { message_id: received.id }))
        .catch(() => {});
    } else if (fromOther) {
      const settings = this.current.settings;
      const muted = this.current.conversations.some((conversation) => conversation.id === conversationId && conversation.muted === true);
      if (settings.notifications_enabled !== false && !muted) {
        this.showNotice(newMessageNotice(isPlainObject(received.sender) ? received.sender : null));
        if (settings.chat_sounds_enabled !== false) this.sound();
      }
    }
    void this.reload(() => this.loadConversations());
  }

  private onModeration(event: SocialEvent): void {
    const restriction = isPlainObject(event.restriction) && eventId(event.restriction.id) !== null ? (event.restriction as Restriction) : null;
    if (event.action === 'restricted' && restriction) {
      this.set({ restrictions: [restriction, ...this.current.restrictions.filter((entry) => entry.id !== restriction.id)] });
      this.showNotice(restrictedNotice(restriction));
    } else if (event.action === 'restriction_revoked') {
      if (restriction) this.set({ restrictions: this.current.restrictions.filter((entry) => entry.id !== restriction.id) });
      this.showNotice(REVOKED_NOTICE);
    } else {
      void this.reload(() => this.loadProfile());
      this.showNotice(MODERATION_NOTICE);
    }
  }

  // The peer's typing mark; an active one falls back after a few seconds unless renewed.
  private setTyping(conversationId: string, active: boolean): void {
    const previous = this.typingHandles.get(conversationId);
    if (previous !== undefined) this.timers.clearTimeout(previous);
    this.typingHandles.delete(conversationId);
    this.set({ typingByConversation: { ...this.current.typingByConversation, [conversationId]: active } });
    if (!active) return;
    this.typingHandles.set(
      conversationId,
      this.timers.setTimeout(() => {
        this.typingHandles.delete(conversationId);
        this.set({ typingByConversation: { ...this.current.typingByConversation, [conversationId]: false } });
      }, TYPING_MS),
    );
  }
}
