// News and server status in the main state: the first load (at start and on every change of the back-end
// URL, in and out of the desktop shell), the periodic refresh inside the shell (every five minutes and when
// the window gains focus, unless the document is hidden, together with the instance list), and publishing.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { InstanceRecord } from '../library/look';
import { type RequestDeps, defaultRequestDeps, fetchNews, fetchServerStatus } from './fetch';
import { type NewsItem, type Published, type ServerStatus, applyServerStatus, publishServerStatus } from './model';

export const STATUS_REFRESH_MS = 300_000;

export interface NewsAndStatusOptions {
  desktop: boolean;
  backendUrl: string;
  // Changes of these re-arm the periodic refresh.
  signInKey: string;
  // Applies a published status to the instance list.
  applyToList: (apply: (list: InstanceRecord[]) => InstanceRecord[]) => void;
  // Reloads the instance list (with the signed-in profile), run with each periodic refresh.
  reloadInstances: () => void;
  // Runs after each refresh with the published record (the modpack-update marker).
  afterStatus?: (status: ServerStatus) => void;
  deps?: RequestDeps;
  win?: Pick<Window, 'addEventListener' | 'removeEventListener' | 'setInterval' | 'clearInterval'>;
  doc?: Pick<Document, 'hidden'>;
}

export interface NewsAndStatus {
  news: NewsItem[];
  newsLoading: boolean;
  newsError: string | null;
  serverStatus: ServerStatus | null;
  serverStatusLoading: boolean;
  refreshNews(): Promise<void>;
  refreshServerStatus(): Promise<void>;
  // Publishes a record fetched elsewhere (the play flow); yields the record the caller goes on with.
  publishStatus(record: ServerStatus): ServerStatus;
  // The last published status applied to each record of a list (the list unchanged before the first).
  applyPublishedStatus(list: InstanceRecord[]): InstanceRecord[];
}

export function useNewsAndStatus(options: NewsAndStatusOptions): NewsAndStatus {
  const [news, setNews] = useState<NewsItem[]>([]);
  const [newsLoading, setNewsLoading] = useState(false);
  const [newsError, setNewsError] = useState<string | null>(null);
  const [serverStatus, setServerStatus] = useState<ServerStatus | null>(null);
  const [serverStatusLoading, setServerStatusLoading] = useState(false);
  const published = useRef<Published>({ status: null, availability: undefined });
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const deps = () => optionsRef.current.deps ?? defaultRequestDeps();

  const refreshNews = useCallback(async () => {
    setNewsLoading(true);
    setNewsError(null);
    try {
      setNews(await fetchNews(optionsRef.current.backendUrl, deps()));
    } catch (error) {
      setNewsError(error instanceof Error ? error.message : String(error));
    } finally {
      setNewsLoading(false);
    }
  }, []);

  const publishStatus = useCallback((record: ServerStatus) => {
    published.current = publishServerStatus(published.current, record);
    const current = published.current.status!;
    setServerStatus(current);
    return current;
  }, []);

  const refreshServerStatus = useCallback(async () => {
    setServerStatusLoading(true);
    try {
      const status = publishStatus(await fetchServerStatus(optionsRef.current.backendUrl, deps()));
      optionsRef.current.applyToList((list) => list.map((instance) => applyServerStatus(instance, status)));
      optionsRef.current.afterStatus?.(status);
    } catch (error) {
      deps().warn('Error consultando estado de servidores:', error);
    } finally {
      setServerStatusLoading(false);
    }
  }, [publishStatus]);

  const applyPublishedStatus = useCallback((list: InstanceRecord[]) => {
    const status = published.current.status;
    return status ? list.map((instance) => applyServerStatus(instance, status)) : list;
  }, []);

  // First load, and again for every new back-end URL.
  useEffect(() => {
    void refreshNews();
    void refreshServerStatus();
  }, [options.backendUrl, refreshNews, refreshServerStatus]);

  // Periodic refresh inside the shell while a back-end URL is set.
  const { desktop, backendUrl, signInKey } = options;
  useEffect(() => {
    if (!desktop || backendUrl.trim() === '') return;
    const win = optionsRef.current.win ?? window;
    const doc = optionsRef.current.doc ?? document;
    const tick = () => {
      if (doc.hidden) return;
      void refreshServerStatus();
      optionsRef.current.reloadInstances();
    };
    const timer = win.setInterval(tick, STATUS_REFRESH_MS);
    win.addEventListener('focus', tick);
    return () => {
      win.clearInterval(timer);
      win.removeEventListener('focus', tick);
    };
  }, [desktop, backendUrl, signInKey, refreshServerStatus]);

  return useMemo(
    () => ({ news, newsLoading, newsError, serverStatus, serverStatusLoading, refreshNews, refreshServerStatus, publishStatus, applyPublishedStatus }),
    [news, newsLoading, newsError, serverStatus, serverStatusLoading, refreshNews, refreshServerStatus, publishStatus, applyPublishedStatus],
  );
}
