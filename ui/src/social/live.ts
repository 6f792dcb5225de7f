// The live parts of the social client: the event stream (a ticket from the core, then server-sent events
// at the back-end, started again with a fresh ticket after a drop) and the page's presence heartbeat.
// Both take their timers, their event source and the page's signals from outside, so tests drive them.
import { failureText } from '../storage/corePort';
import { HEARTBEAT_MS, STREAM_RETRY_MS, TICKET_RETRY_MS } from './model';

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// The part of `EventSource` the page uses.
export interface EventSourceLike {
  addEventListener(type: string, listener: (event: { data?: unknown }) => void): void;
  close(): void;
  onerror: ((event: unknown) => void) | null;
}

export type EventSourceFactory = (url: string) => EventSourceLike;

// Without credentials: the ticket (or the profile keys) in the address is all the back-end gets.
export const browserEventSource: EventSourceFactory = (url) => new EventSource(url) as unknown as EventSourceLike;

// What the heartbeat listens to on the page: whether it is hidden, and the moments worth a heartbeat.
export interface PageSignals {
  hidden(): boolean;
  // "focus" (the window gains focus), "online" (the network is back), "visible" (the page shows again).
  on(signal: 'focus' | 'online' | 'visible', run: () => void): () => void;
}

export const browserPageSignals: PageSignals = {
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  on(signal, run) {
    if (typeof window === 'undefined') return () => {};
    if (signal === 'visible') {
      const onChange = () => {
        if (document.visibilityState !== 'hidden') run();
      };
      document.addEventListener('visibilitychange', onChange);
      return () => document.removeEventListener('visibilitychange', onChange);
    }
    window.addEventListener(signal, run);
    return () => window.removeEventListener(signal, run);
  },
};

export interface TicketedStreamOptions {
  timers: Timers;
  source: EventSourceFactory;
  names: readonly string[];
  ticket(): Promise<string>;
  url(ticket: string): string;
  onData(data: unknown): void;
  onProblem?(text: string): void;
}

// One stream run: ask for a ticket (again after 5 s when that fails), open the stream, and after an error
// close it and begin again after 3 s. `stop` ends the run: its timer cleared, its stream closed, and any
// answer still on its way dropped.
export class TicketedStream {
  private stopped = false;
  private handle: unknown = null;
  private source: EventSourceLike | null = null;

  constructor(private readonly options: TicketedStreamOptions) {}

  start(): void {
    void this.open();
  }

  stop(): void {
    this.stopped = true;
    this.clearTimer();
    this.closeSource();
  }

  private clearTimer(): void {
    if (this.handle !== null) this.options.timers.clearTimeout(this.handle);
    this.handle = null;
  }

  private closeSource(): void {
    const source = this.source;
    this.source = null;
    if (source) {
      source.onerror = null;
      source.close();
    }
  }

  private later(ms: number): void {
    this.clearTimer();
    this.handle = this.options.timers.setTimeout(() => {
      this.handle = null;
      void this.open();
    }, ms);
  }

  private async open(): Promise<void> {
    if (this.stopped) return;
    let ticket: string;
    try {
      ticket = await this.options.ticket();
    } catch (error) {
      if (this.stopped) return;
      this.options.onProblem?.(failureText(error));
      this.later(TICKET_RETRY_MS);
      return;
    }
    if (this.stopped) return;
    let source: EventSourceLike;
    try {
      source = this.options.source(this.options.url(ticket));
    } catch (error) {
      this.options.onProblem?.(failureText(error));
      this.later(STREAM_RETRY_MS);
      return;
    }
    this.source = source;
    for (const name of this.options.names) {
      source.addEventListener(name, (event) => {
        if (this.source === source) this.options.onData(event.data);
      });
    }
    source.onerror = () => {
      if (this.source !== source) return;
      // The transport would try again with the spent ticket: close it and start over with a new one.
      this.closeSource();
      if (!this.stopped) this.later(STREAM_RETRY_MS);
    };
  }
}

export interface HeartbeatOptions {
  timers: Timers;
  page: PageSignals;
  send(): Promise<unknown>;
}

// The page's presence heartbeat: one at once, then every minute while the page shows, and on the page's
// signals. At most one is in flight; a trigger meanwhile is dropped, except a restart (the running
// instance changed), whose heartbeat follows as soon as the one in flight ends.
export class Heartbeat {
  private running = false;
  // Raised by `stop`: a heartbeat of an earlier run no longer holds back those of the next one.
  private generation = 0;
  private inFlight = false;
  private owed = false;
  private handle: unknown = null;
  private unlisten: Array<() => void> = [];

  constructor(private readonly options: HeartbeatOptions) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    const trigger = () => this.beat();
    this.unlisten = (['focus', 'online', 'visible'] as const).map((signal) => this.options.page.on(signal, trigger));
    this.cycle();
  }

  // Starts the cycle over with an immediate heartbeat.
  restart(): void {
    if (!this.running) return;
    if (this.inFlight) this.owed = true;
    this.cycle();
  }

  stop(): void {
    this.running = false;
    this.generation += 1;
    this.inFlight = false;
    this.owed = false;
    this.unlisten.forEach((unlisten) => unlisten());
    this.unlisten = [];
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.handle !== null) this.options.timers.clearTimeout(this.handle);
    this.handle = null;
  }

  private cycle(): void {
    this.clearTimer();
    this.beat();
    this.schedule();
  }

  private schedule(): void {
    this.handle = this.options.timers.setTimeout(() => {
      this.handle = null;
      if (!this.options.page.hidden()) this.beat();
      this.schedule();
    }, HEARTBEAT_MS);
  }

  private beat(): void {
    if (!this.running || this.inFlight) return;
    const generation = this.generation;
    this.inFlight = true;
    this.owed = false;
    this.options
      .send()
      .catch(() => {})
      .then(() => {
        if (generation !== this.generation) return;
        this.inFlight = false;
        if (this.owed) this.beat();
      });
  }
}
