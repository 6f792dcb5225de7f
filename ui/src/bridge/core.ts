// The interface's one way to the core: commands by name with camelCase arguments, and the core's events.
// (Being completed together with the window; the signatures below are the ones the rest of the interface uses.)

export type Unlisten = () => void;

export function isDesktop(): boolean {
  return typeof window !== 'undefined' && Boolean((window as any).webkit?.messageHandlers?.core);
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await (window as any).webkit.messageHandlers.core.postMessage({ cmd: command, args });
  return (typeof reply === 'string' ? JSON.parse(reply) : reply) as T;
}

const listeners = new Map<string, Set<(payload: unknown) => void>>();

export function listen<T = unknown>(event: string, callback: (payload: T) => void): Unlisten {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = callback as (payload: unknown) => void;
  set.add(entry);
  return () => set!.delete(entry);
}

export function dispatchCoreEvent(event: string, payload: unknown): void {
  listeners.get(event)?.forEach((callback) => callback(payload));
}
