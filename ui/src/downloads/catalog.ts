// The web site's download catalogue: only its update date is read; the cards stay the built-in ones.
import { BUILT_IN_DATE, type DownloadCatalog, builtInCatalog, builtInDownloads, siteBase } from './model';

export const CATALOG_PATH = '/data/descargas.json';
export const CATALOG_TIMEOUT_MS = 3_500;

export interface CatalogFetchDeps {
  fetch?: typeof fetch;
}

// The built-in cards with the site's date ("remoto") for a 2xx JSON reply; the built-in date ("local") for
// anything else, the time limit included. Never fails.
export async function fetchDownloadCatalog(base: string, { fetch: fetchFn = fetch }: CatalogFetchDeps = {}): Promise<DownloadCatalog> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CATALOG_TIMEOUT_MS);
  try {
    const response = await fetchFn(`${siteBase(base)}${CATALOG_PATH}`, { headers: { Accept: 'application/json' }, signal: controller.signal });
    if (!response.ok) return builtInCatalog();
    const body: unknown = await response.json();
    const stamp = body !== null && typeof body === 'object' ? (body as Record<string, unknown>).actualizado : undefined;
    return { entries: builtInDownloads(), date: typeof stamp === 'string' && stamp !== '' ? stamp : BUILT_IN_DATE, origin: 'remoto' };
  } catch {
    return builtInCatalog();
  } finally {
    clearTimeout(timer);
  }
}
