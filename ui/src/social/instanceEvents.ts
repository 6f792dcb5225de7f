// The back-end's instance events: while the desktop page has a back-end address and a signed-in profile, a
// server-sent event stream at "/v1/events" with the profile's id and name tells the library when to fetch
// its list again. The stream carries no credential of its own, only the two profile keys. After an error the
// stream is closed and opened again after a wait that doubles from 1 s up to 60 s and starts over once a
// stream opens, so an unreachable back-end costs a few attempts a minute; the list keeps its own slower
// refresh besides.
import { useEffect, useRef, useState } from 'react';
import { type EventSourceFactory, type EventSourceLike, type Timers, browserEventSource } from './live';
import { backendBase } from './model';

export const INSTANCE_EVENT_NAMES = ['connected', 'instances.updated', 'instances.presence', 'security.updated'] as const;
export const RECONNECT_FIRST_MS = 1000;
export const RECONNECT_LONGEST_MS = 60_000;

const pageTimers: Timers = {
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export interface InstanceEventConditions {
  desktop: boolean;
  backendUrl: string;
  signedIn: boolean;
  profileId: string | null;
  profileName: string | null;
}

export function instanceEventsUrl(backendUrl: string, profileId: string, profileName: string): string {
  const query = new URLSearchParams({ profile_id: profileId, profile_name: profileName });
  return `${backendBase(backendUrl)}/v1/events?${query.toString()}`;
}

// Opens, keeps or replaces the stream as the conditions change: a new one when the sign-in, the profile
// id or the address changes; none outside the desktop application, without an address or signed out.
export class InstanceEventStream {
  private source: EventSourceLike | null = null;
  private key: string | null = null;
  private url = '';
  private wait = RECONNECT_FIRST_MS;
  private retry: unknown = null;

  constructor(
    private readonly reload: () => void,
    private readonly factory: EventSourceFactory = browserEventSource,
    private readonly timers: Timers = pageTimers,
  ) {}

  update(conditions: InstanceEventConditions): void {
    const base = backendBase(conditions.backendUrl);
    const profileId = conditions.profileId ?? '';
    const wanted = conditions.desktop && conditions.signedIn && base !== '' && profileId !== '';
    const key = wanted ? JSON.stringify([base, profileId]) : null;
    if (key === this.key) return;
    this.close();
    this.key = key;
    if (key === null) return;
    this.url = instanceEventsUrl(base, profileId, conditions.profileName ?? '');
    this.open();
  }

  close(): void {
    this.cancelRetry();
    this.dropSource();
    this.key = null;
    this.wait = RECONNECT_FIRST_MS;
  }

  private open(): void {
    let source: EventSourceLike;
    try {
      source = this.factory(this.url);
    } catch {
      // A page that cannot open the stream still has the list's own refresh.
      return;
    }
    this.source = source;
    // An open stream, or any event on it, starts the waits over.
    source.addEventListener('open', () => {
      if (this.source === source) this.wait = RECONNECT_FIRST_MS;
    });
    for (const name of INSTANCE_EVENT_NAMES) {
      source.addEventListener(name, () => {
        if (this.source !== source) return;
        this.wait = RECONNECT_FIRST_MS;
        this.reload();
      });
    }
    source.onerror = () => {
      if (this.source !== source) return;
      this.dropSource();
      const wait = this.wait;
      this.wait = Math.min(wait * 2, RECONNECT_LONGEST_MS);
      this.retry = this.timers.setTimeout(() => {
        this.retry = null;
        if (this.key !== null) this.open();
      }, wait);
    };
  }

  private dropSource(): void {
    const source = this.source;
    this.source = null;
    if (source) {
      source.onerror = null;
      source.close();
    }
  }

  private cancelRetry(): void {
    if (this.retry !== null) this.timers.clearTimeout(this.retry);
    this.retry = null;
  }
}

export function useInstanceEvents(conditions: InstanceEventConditions, reload: () => void, factory?: EventSourceFactory): void {
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const [stream] = useState(() => new InstanceEventStream(() => reloadRef.current(), factory));
  const { desktop, backendUrl, signedIn, profileId, profileName } = conditions;
  useEffect(() => {
    stream.update({ desktop, backendUrl, signedIn, profileId, profileName });
  }, [stream, desktop, backendUrl, signedIn, profileId, profileName]);
  useEffect(() => () => stream.close(), [stream]);
}
