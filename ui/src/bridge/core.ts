// The interface's one way to the core: commands by name with camelCase arguments, the core's four events,
// the window operations behind the page's own title bar, and opening outside links.
//
// Inside the desktop shell the shell puts a bridge object on the window before any script of the page runs
// (`window.__QUILLON_SHELL__`). Outside it (an ordinary browser: development and preview, "modo demo") there
// is no bridge: commands fail at once, window operations and presence updates do nothing and events never
// arrive, so every flow takes its built-in fallback.

export type Unlisten = () => void;

// An event as it reaches the page: its name and its JSON payload.
export interface CoreEvent<T = unknown> {
  event: string;
  payload: T;
}

// What a shell puts on the window. `invoke` carries the program's commands, `call` the shell's own
// operations ("window:minimize", "app:version", ...); both answer the parsed JSON reply or reject with an
// Error whose message is the failure text.
export interface ShellBridge {
  kind: string;
  // The community back-end the launcher was started with (QUILLON_ENDPOINT_BACKEND), when it names one.
  backendUrl?: string;
  invoke(command: string, args?: unknown): Promise<unknown>;
  call(operation: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (event: CoreEvent) => void): Unlisten;
}

declare global {
  interface Window {
    __QUILLON_SHELL__?: ShellBridge;
  }
}

const LOG_PREFIX = '[Quillon Launcher] ';

function shell(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUILLON_SHELL__;
}

// True when the page runs inside the desktop shell; looked up at every call, never cached.
export function isDesktopShell(): boolean {
  return Boolean(shell());
}

export const isDesktop = isDesktopShell;

// The back-end base URL the shell was started with, or nothing (then the interface's own default holds).
export function shellBackendUrl(): string | undefined {
  const given = shell()?.backendUrl;
  return typeof given === 'string' && given.trim() !== '' ? given.trim() : undefined;
}

// Invokes a command with its argument object unchanged; yields its reply or rejects with its failure text.
export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = shell();
  if (!bridge) {
    throw new Error(`El comando ${command} no está disponible en el navegador: abre el launcher de escritorio.`);
  }
  return (await bridge.invoke(command, args)) as T;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>(command, args);
}

// As invokeCommand, but any failure yields the fallback's value instead.
export async function invokeCommandOr<T>(
  command: string,
  args: Record<string, unknown> | undefined,
  fallback: () => T,
): Promise<T> {
  try {
    return await invokeCommand<T>(command, args);
  } catch {
    return fallback();
  }
}

// Subscribes to a core event; the callback gets the event record ({ event, payload }). Outside the shell
// nothing is subscribed and the returned function does nothing.
export function listen<T = unknown>(event: string, callback: (event: CoreEvent<T>) => void): Unlisten {
  const bridge = shell();
  if (!bridge) return () => {};
  return bridge.listen(event, callback as (event: CoreEvent) => void);
}

export async function listenEvent<T = unknown>(event: string, callback: (event: CoreEvent<T>) => void): Promise<Unlisten> {
  return listen(event, callback);
}

async function shellCall<T>(operation: string, args?: Record<string, unknown>): Promise<T | undefined> {
  const bridge = shell();
  if (!bridge) return undefined;
  return (await bridge.call(operation, args)) as T;
}

export async function minimizeWindow(): Promise<void> {
  await shellCall('window:minimize');
}

export async function toggleMaximizeWindow(): Promise<void> {
  await shellCall('window:toggle_maximize');
}

export async function closeWindow(): Promise<void> {
  await shellCall('window:close');
}

// Starts a system drag of the window unless it is maximized.
export async function startWindowDrag(): Promise<void> {
  if (!shell()) return;
  const maximized = await shellCall<boolean>('window:is_maximized');
  if (!maximized) await shellCall('window:start_dragging');
}

// The application's version text, as the shell reports it.
export async function appVersion(): Promise<string> {
  const version = await shellCall<unknown>('app:version');
  if (typeof version !== 'string') throw new Error('La versión solo está disponible en la app de escritorio.');
  return version;
}

function openInBrowser(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}

// Opens an outside address: through the core inside the shell (falling back to the page's own way when the
// core refuses), directly outside it. A blank address does nothing.
export async function openExternal(address: string): Promise<void> {
  const url = address.trim();
  if (!url) return;
  if (!isDesktopShell()) {
    openInBrowser(url);
    return;
  }
  try {
    await invokeCommand('open_external_url', { url });
  } catch (error) {
    console.warn(`${LOG_PREFIX}open_external_url:`, error);
    openInBrowser(url);
  }
}

export interface PresenceProfile {
  id?: string | null;
  name?: string | null;
}

// Fire and forget: the Discord presence for the launcher, a download or a running game.
export function updateDiscordPresence(state: string, instanceName?: string | null, profile?: PresenceProfile | null): void {
  if (!isDesktopShell()) return;
  const command =
    state === 'downloading' ? 'discord_set_downloading' : state === 'playing' ? 'discord_set_playing' : 'discord_set_launcher';
  const request =
    command === 'discord_set_launcher'
      ? invokeCommand(command)
      : invokeCommand(command, {
          instanceName: instanceName && instanceName.length > 0 ? instanceName : 'instancia',
          profileName: profile?.name ?? null,
          profileId: profile?.id ?? null,
        });
  request.catch(() => {});
}

export function logError(context: string, text: string): void {
  if (!text || !text.trim()) return;
  console.error(`${LOG_PREFIX}${context}:`, text);
}

// Opens a clicked link with the system instead of the web view when the click asks for a new context: not
// cancelled by the page, primary button, neither Meta nor Alt, inside a link with an address, target "_blank"
// or Ctrl or Shift held, and a web, mail or telephone address.
export interface LinkClick {
  defaultPrevented: boolean;
  button: number;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  href: string | null;
  target: string | null;
}

const EXTERNAL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

export function opensExternally(click: LinkClick): boolean {
  if (click.defaultPrevented || click.button !== 0 || click.metaKey || click.altKey) return false;
  if (!click.href) return false;
  if (!(click.target === '_blank' || click.ctrlKey || click.shiftKey)) return false;
  let scheme: string;
  try {
    scheme = new URL(click.href).protocol;
  } catch {
    return false;
  }
  return EXTERNAL_SCHEMES.includes(scheme);
}

// Installs the link rule on the document (inside the shell only). It listens after the page's own handlers,
// so a handler that cancels the click keeps it.
export function installLinkInterception(doc: Document = document): void {
  if (!isDesktopShell()) return;
  doc.addEventListener('click', (event: MouseEvent) => {
    const anchor = (event.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
    const click: LinkClick = {
      defaultPrevented: event.defaultPrevented,
      button: event.button,
      metaKey: event.metaKey,
      altKey: event.altKey,
      ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey,
      href: anchor ? anchor.href : null,
      target: anchor ? anchor.target : null,
    };
    if (!opensExternally(click)) return;
    event.preventDefault();
    shellCall('opener:open_url', { url: click.href }).catch((error) => logError('opener', String(error)));
  });
}
