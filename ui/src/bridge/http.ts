// The bridge over loopback HTTP, for the browser-test host (tools/ui_host.cpp), which serves the same
// embedded interface and the real dispatcher: commands by POST, shell operations by POST, events as
// server-sent events. It only ever talks to the origin that served the page, with the host's per-run token.
import type { CoreEvent, ShellBridge, Unlisten } from './core';

async function post(path: string, token: string, args: unknown): Promise<unknown> {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Quillon-Token': token },
    body: JSON.stringify(args === undefined ? {} : args),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(text);
  return JSON.parse(text);
}

export function createHttpShell(token: string): ShellBridge {
  const listeners = new Map<string, Set<(event: CoreEvent) => void>>();
  let source: EventSource | null = null;
  const connect = () => {
    if (source) return;
    source = new EventSource(`/__bridge/events?token=${encodeURIComponent(token)}`);
    source.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data) as CoreEvent;
      for (const callback of [...(listeners.get(event) ?? [])]) {
        try {
          callback({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    };
  };
  return Object.freeze({
    kind: 'http',
    invoke: (command: string, args?: unknown) => post(`/__bridge/invoke/${encodeURIComponent(command)}`, token, args),
    call: (operation: string, args?: unknown) => post(`/__bridge/shell/${encodeURIComponent(operation)}`, token, args),
    listen: (event: string, callback: (event: CoreEvent) => void): Unlisten => {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(callback);
      connect();
      return () => {
        set!.delete(callback);
      };
    },
  });
}

// The test host opens the page as http://127.0.0.1:<port>/?quillon-http-bridge=<token>; anywhere else
// nothing happens.
export function installHttpShellIfRequested(win: Window = window): boolean {
  const { protocol, hostname, search } = win.location;
  if (win.__QUILLON_SHELL__ || protocol !== 'http:' || hostname !== '127.0.0.1') return false;
  const token = new URLSearchParams(search).get('quillon-http-bridge');
  if (!token) return false;
  Object.defineProperty(win, '__QUILLON_SHELL__', { value: createHttpShell(token) });
  return true;
}
