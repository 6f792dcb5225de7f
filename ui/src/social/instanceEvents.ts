// The back-end's instance events: while the desktop page has a back-end address and a signed-in profile, a
// server-sent event stream at "/v1/events" with the profile's id and name tells the library when to fetch
// its list again. The stream carries no credential of its own, only the two profile keys; on errors the
// transport reconnects by itself, and the list keeps its own slower refresh besides.
import { useEffect, useRef, useState } from 'react';
import { type EventSourceFactory, type EventSourceLike, browserEventSource } from './live';
import { backendBase } from './model';

export const INSTANCE_EVENT_NAMES = ['connected', 'instances.updated', 'instances.presence', 'security.updated'] as const;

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

  constructor(
    private readonly reload: () => void,
    private readonly factory: EventSourceFactory = browserEventSource,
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
    try {
      this.source = this.factory(instanceEventsUrl(base, profileId, conditions.profileName ?? ''));
    } catch {
      // A page that cannot open the stream still has the list's own refresh.
      return;
    }
    const source = this.source;
    for (const name of INSTANCE_EVENT_NAMES) {
      source.addEventListener(name, () => {
        if (this.source === source) this.reload();
      });
    }
  }

  close(): void {
    this.source?.close();
    this.source = null;
    this.key = null;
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
