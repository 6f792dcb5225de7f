// What the interface's own state modules (settings, self-update) need from the core bridge, behind one
// small interface so that tests and the demonstration harness can stand in for the desktop shell.
import * as bridge from '../bridge/core';
import { invoke, isDesktop, listen } from '../bridge/core';

export type Unsubscribe = () => void;

export interface CorePort {
  isDesktopShell(): boolean;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unsubscribe>;
  // The running application's version text; rejects when the shell cannot tell it.
  appVersion(): Promise<string>;
}

// Events may arrive either as the bare payload or wrapped in a record with a `payload` member.
export function eventPayload<T>(delivered: unknown): T {
  if (delivered && typeof delivered === 'object' && 'payload' in (delivered as Record<string, unknown>)) {
    return (delivered as { payload: T }).payload;
  }
  return delivered as T;
}

// A failure of any kind as one text: an error's message, else the value converted to text.
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export const desktopCorePort: CorePort = {
  isDesktopShell: () => isDesktop(),
  invoke: <T>(command: string, args?: Record<string, unknown>) => invoke<T>(command, args ?? {}),
  listen: async <T>(event: string, handler: (payload: T) => void) =>
    listen<unknown>(event, (delivered) => handler(eventPayload<T>(delivered))),
  // The bridge's `appVersion` where the bridge offers one; otherwise the version is unknown.
  appVersion: async () => {
    const read = (bridge as unknown as Record<string, unknown>).appVersion;
    if (typeof read !== 'function') throw new Error('version desconocida');
    const version: unknown = await (read as () => Promise<unknown>)();
    if (typeof version !== 'string') throw new Error('version desconocida');
    return version;
  },
};
