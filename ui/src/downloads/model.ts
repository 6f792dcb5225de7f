// The downloads page's data and rules: the community web site, the six official editions the page always
// shows, the filters, which card stands for an installed edition, and where a card's picture comes from.
// No drawing, no requests and no timers here.
import { sentence } from '../i18n/language';
import { installationIdOf } from '../library/look';
import { artwork } from '../theme/artwork';

// The community web site, the same origin the window's content policy lists for it.
export const COMMUNITY_SITE = 'https://ferncastwood.com';
export const COMMUNITY_HOST = new URL(COMMUNITY_SITE).host;

export const siteBase = (base: string) => base.replace(/\/+$/, '');
// The web site's own downloads page, which the toolbar and the footer open.
export const DOWNLOADS_PAGE_URL = `${siteBase(COMMUNITY_SITE)}/descargas`;
export const DOWNLOADS_PAGE_TEXT = `${COMMUNITY_HOST}/descargas`;

export const BUILT_IN_DATE = '2026-10-23';

export interface DownloadButton {
  plataforma: string;
  label: string;
  url: string | null;
  estado: 'disponible' | 'proximamente';
}

export interface DownloadEntry {
  id: string;
  nombre: string;
  tipo: string;
  tipo_label: string;
  servidor: string;
  servidor_label: string;
  destacado: boolean;
  descripcion: string;
  imagen: string;
  botones: DownloadButton[];
  version_archivo?: string;
  mc_version?: string;
  loader?: string;
  licencia?: string;
}

export type CatalogOrigin = 'local' | 'remoto';

export interface DownloadCatalog {
  entries: DownloadEntry[];
  date: string;
  origin: CatalogOrigin;
}

// "modpack-" and the server and edition in lower case, every run of other characters than a-z and 0-9 as
// one "-".
export function downloadSlug(server: string, edition: string): string {
  return `modpack-${`${server}-${edition}`.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
}

const serverName = (server: string) => (server === 'rpg' ? 'RPG' : server.charAt(0).toUpperCase() + server.slice(1));

// A picture the page serves itself, as the root path the image rule below keeps.
function ownPicture(address: string): string {
  const url = new URL(address, 'quillon://localhost/');
  return url.protocol === 'data:' ? address : url.pathname;
}

type OfficialServer = 'cobble' | 'rpg' | 'vanilla';
const SERVERS: readonly OfficialServer[] = ['cobble', 'rpg', 'vanilla'];
const EDITIONS = ['Completa', 'Light'] as const;

function officialEdition(server: OfficialServer, edition: (typeof EDITIONS)[number]): DownloadEntry {
  const name = serverName(server);
  return {
    id: downloadSlug(server, edition),
    nombre: `${name} Quillon — ${edition}`,
    tipo: 'modpack',
    tipo_label: 'Modpack oficial',
    servidor: server,
    servidor_label: `${name} Quillon`,
    destacado: true,
    descripcion: 'Se instala y actualiza desde este launcher.',
    imagen: ownPicture(artwork.keyArt(server, edition === 'Light')),
    botones: [{ plataforma: 'launcher', label: 'Incluido en el launcher', url: null, estado: 'proximamente' }],
  };
}

// The cards the page shows: per server its full and its light edition.
export function builtInDownloads(): DownloadEntry[] {
  return SERVERS.flatMap((server) => EDITIONS.map((edition) => officialEdition(server, edition)));
}

export const builtInCatalog = (): DownloadCatalog => ({ entries: builtInDownloads(), date: BUILT_IN_DATE, origin: 'local' });

export interface DownloadFilters {
  category: string;
  server: string;
  search: string;
}

export const NO_FILTERS: DownloadFilters = { category: 'todas', server: 'todos', search: '' };

const sameText = (a: string | undefined, b: string) => (a ?? '').toLowerCase() === b.toLowerCase();

export function filterDownloads(entries: readonly DownloadEntry[], { category, server, search }: DownloadFilters): DownloadEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter(
    (entry) =>
      (category === 'todas' || sameText(entry.tipo, category)) &&
      (server === 'todos' || sameText(entry.servidor, server)) &&
      (needle === '' ||
        [entry.nombre, entry.descripcion, entry.tipo_label, entry.servidor_label, entry.loader, entry.mc_version].some((text) =>
          (text ?? '').toLowerCase().includes(needle),
        )),
  );
}

// The instance a card stands for, and its installation: the light one for an id ending in "-light".
export const instanceOf = (entry: DownloadEntry) => `quillon-${entry.servidor}`;
export const installationOf = (entry: DownloadEntry) => installationIdOf(instanceOf(entry), entry.id.endsWith('-light') ? 'light' : 'full');

interface HeldState {
  status?: string;
  downloaded?: boolean | null;
}

// Installed: a modpack card, where removal is offered at all, whose installation is downloaded (or, when the
// state does not say, ready).
export function isInstalled(entry: DownloadEntry, states: Readonly<Record<string, HeldState | undefined>>, removalOffered: boolean): boolean {
  if (entry.tipo !== 'modpack' || !removalOffered) return false;
  const state = states[installationOf(entry)];
  if (!state) return false;
  if (typeof state.downloaded === 'boolean') return state.downloaded;
  return state.status === 'ready';
}

// The removal button is off while any removal runs and while either edition of the card's instance plays.
export const removalBlocked = (entry: DownloadEntry, removing: string | null, runningInstanceId: string | undefined) =>
  removing !== null || runningInstanceId === instanceOf(entry);

// Addresses with a scheme of the web are used as they are; anything else is a path of the page's own origin.
export function imageSource(imagen: string): string {
  if (/^(https?|data):/i.test(imagen)) return imagen;
  return `/${imagen.replace(/^\/+/, '')}`;
}

// A button leads somewhere only with a web address and when it is available.
export const openableUrl = (button: DownloadButton): string | null =>
  button.estado === 'disponible' && typeof button.url === 'string' && /^https?:\/\/[^/]/i.test(button.url.trim()) ? button.url.trim() : null;

// The question before a removal, in the page's language: the edition's name between two fixed pieces.
export const removalQuestion = (entry: DownloadEntry, language: unknown = 'es') =>
  sentence(
    language,
    '¿Eliminar la descarga de ',
    { value: entry.nombre },
    '? Se borrarán también los mundos y ajustes guardados en esta edición.',
  );
