// The three requests the interface makes to the back-end itself: news, server status and the reachability
// check of one game server. Plain GETs that accept JSON and send nothing else (no credentials, no other
// headers). None of them fails: each falls back to a built-in answer.
import {
  BUILT_IN_NEWS,
  DEFAULT_PORT,
  type NewsItem,
  type ServerStatus,
  builtInStatus,
  liveNews,
  normalizeBackendBase,
  normaliseStatus,
} from './model';

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

export interface RequestDeps {
  fetch: FetchLike;
  now: () => number;
  warn: (text: string, error: unknown) => void;
}

export const defaultRequestDeps = (): RequestDeps => ({
  fetch: (url, init) => globalThis.fetch(url, init),
  now: Date.now,
  warn: (text, error) => console.warn(text, error),
});

function getJson(deps: RequestDeps, url: string, signal?: AbortSignal): Promise<Response> {
  return deps.fetch(url, { method: 'GET', headers: { Accept: 'application/json' }, credentials: 'omit', signal });
}

// The first path, then the second only when the first answered 404 or not at all.
async function firstThenFallback(deps: RequestDeps, base: string, first: string, second: string): Promise<Response> {
  let response: Response | undefined;
  try {
    response = await getJson(deps, base + first);
  } catch {
    response = undefined;
  }
  if (response && response.status !== 404) return response;
  return getJson(deps, base + second);
}

async function jsonBody(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return undefined;
  }
}

export async function fetchNews(setting: string | null | undefined, deps: RequestDeps = defaultRequestDeps()): Promise<NewsItem[]> {
  const base = normalizeBackendBase(setting);
  try {
    const response = await firstThenFallback(deps, base, '/v1/public/news', '/v1/news');
    if (response.ok) {
      const body = await jsonBody(response);
      const news = body && typeof body === 'object' ? (body as { news?: unknown }).news : undefined;
      if (Array.isArray(news) && news.length > 0) return liveNews(news as NewsItem[], deps.now());
    }
  } catch (error) {
    deps.warn('No se pudieron cargar noticias del backend:', error);
  }
  return liveNews(BUILT_IN_NEWS, deps.now());
}

export async function fetchServerStatus(setting: string | null | undefined, deps: RequestDeps = defaultRequestDeps()): Promise<ServerStatus> {
  const base = normalizeBackendBase(setting);
  try {
    const response = await firstThenFallback(deps, base, '/v1/public/status', '/v1/servers/status');
    if (response.ok) {
      const record = normaliseStatus(await jsonBody(response), deps.now());
      if (record) return record;
    }
  } catch (error) {
    deps.warn('No se pudo obtener el estado de servidores:', error);
  }
  return builtInStatus();
}

export interface PingResult {
  reachable: boolean;
  host: string;
  port?: number;
  error?: 'empty_address' | 'server_unreachable';
  friendly_message: string;
}

export const PING_LIMIT_MS = 2_500;

export async function pingServer(
  address: string,
  setting: string | null | undefined,
  limitMs: number = PING_LIMIT_MS,
  deps: RequestDeps = defaultRequestDeps(),
  timers: { set: (run: () => void, ms: number) => unknown; clear: (handle: unknown) => void } = {
    set: (run, ms) => setTimeout(run, ms),
    clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): Promise<PingResult> {
  const trimmed = (address ?? '').trim();
  if (trimmed === '') return { reachable: false, host: '', error: 'empty_address', friendly_message: 'Dirección de servidor no especificada.' };
  const [host, portText] = trimmed.split(':');
  const port = portText === undefined ? DEFAULT_PORT : Number.parseInt(portText, 10);
  const query = new URLSearchParams({ host, port: String(port) });
  const controller = new AbortController();
  const timer = timers.set(() => controller.abort(), limitMs);
  try {
    const response = await getJson(deps, `${normalizeBackendBase(setting)}/v1/servers/ping?${query.toString()}`, controller.signal);
    if (response.ok) {
      const body = await jsonBody(response);
      const record = body && typeof body === 'object' ? (body as { reachable?: unknown; online?: unknown }) : {};
      if (record.reachable || record.online) {
        return { reachable: true, host, port, friendly_message: `Conectado con éxito al servidor ${trimmed}.` };
      }
    }
  } catch {
    // Unreachable, as below.
  } finally {
    timers.clear(timer);
  }
  return {
    reachable: false,
    host,
    port,
    error: 'server_unreachable',
    friendly_message: `No se pudo conectar con el servidor (${trimmed}). El servidor aún no se encuentra disponible. Por favor, inténtalo más tarde.`,
  };
}
