// @vitest-environment jsdom
// The downloads page: the built-in editions and their ids, the filters, the installed-edition rule, the
// picture rule, the web site's catalogue date with its time limit, and the page with stubbed catalogue,
// confirmation and removal.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { CATALOG_TIMEOUT_MS, fetchDownloadCatalog } from '../../src/downloads/catalog';
import { DownloadsPage, type DownloadsPageProps } from '../../src/downloads/DownloadsPage';
import {
  BUILT_IN_DATE,
  COMMUNITY_SITE,
  type DownloadCatalog,
  type DownloadEntry,
  type DownloadFilters,
  NO_FILTERS,
  builtInCatalog,
  builtInDownloads,
  downloadSlug,
  filterDownloads,
  imageSource,
  isInstalled,
  removalQuestion,
} from '../../src/downloads/model';
import { mount } from './mount';
import { type FakeReply, fakeFetch, settledAtLimit } from './fakeFetch';

const ids = (entries: readonly DownloadEntry[]) => entries.map((entry) => entry.id);
const ALL_IDS = ['modpack-cobble-completa', 'modpack-cobble-light', 'modpack-rpg-completa', 'modpack-rpg-light', 'modpack-vanilla-completa', 'modpack-vanilla-light'];

// An entry as a catalogue file could carry it, with what the built-in ones never have.
const toolEntry: DownloadEntry = {
  id: 'java-21',
  nombre: 'Java 21 portable',
  tipo: 'herramienta',
  tipo_label: 'Herramienta',
  servidor: 'red',
  servidor_label: 'Red Global',
  destacado: false,
  descripcion: 'Entorno de ejecución.',
  imagen: 'img/java.webp',
  botones: [{ plataforma: 'web', label: 'Sitio oficial', url: 'https://java.example.test/21', estado: 'disponible' }],
  version_archivo: 'v21.0.5',
  mc_version: '1.21.1',
  loader: 'Temurin',
  licencia: 'GPL-2.0',
};

describe('the built-in editions', () => {
  it.each([
    ['cobble, Completa', 'cobble', 'Completa', 'modpack-cobble-completa'],
    ['rpg, Light', 'rpg', 'Light', 'modpack-rpg-light'],
    ['blanks and accents become one dash per run', 'Red Global', 'Édición  2', 'modpack-red-global-dici-n-2'],
    ['a trailing blank leaves a dash', 'vanilla', 'Light ', 'modpack-vanilla-light-'],
  ])('slug of %s', (_name, server, edition, slug) => {
    expect(downloadSlug(server, edition)).toBe(slug);
  });

  it('six cards in server order, full before light, with names, labels and one coming-soon button', () => {
    const entries = builtInDownloads();
    expect(ids(entries)).toEqual(ALL_IDS);
    expect(entries.map((entry) => entry.nombre)).toEqual([
      'Cobble Quillon — Completa',
      'Cobble Quillon — Light',
      'RPG Quillon — Completa',
      'RPG Quillon — Light',
      'Vanilla Quillon — Completa',
      'Vanilla Quillon — Light',
    ]);
    expect(entries.map((entry) => entry.servidor_label)).toEqual(['Cobble Quillon', 'Cobble Quillon', 'RPG Quillon', 'RPG Quillon', 'Vanilla Quillon', 'Vanilla Quillon']);
    for (const entry of entries) {
      expect([entry.tipo, entry.tipo_label, entry.destacado, entry.descripcion]).toEqual(['modpack', 'Modpack oficial', true, 'Se instala y actualiza desde este launcher.']);
      expect(entry.botones).toEqual([{ plataforma: 'launcher', label: 'Incluido en el launcher', url: null, estado: 'proximamente' }]);
      // The key art as a root path of the page's own origin, which the picture rule keeps as it is.
      expect(entry.imagen).toMatch(/^\/.*\.webp$/);
      expect(imageSource(entry.imagen)).toBe(entry.imagen);
    }
    // The rpg light edition has its own key art; the cobble light edition shares the full one.
    const image = (id: string) => entries.find((entry) => entry.id === id)!.imagen;
    expect(image('modpack-rpg-light')).not.toBe(image('modpack-rpg-completa'));
    expect(image('modpack-cobble-light')).toBe(image('modpack-cobble-completa'));
    expect(builtInCatalog()).toEqual({ entries, date: '2026-10-23', origin: 'local' });
  });
});

describe('filters', () => {
  const entries = [...builtInDownloads(), toolEntry];
  it.each<[string, Partial<DownloadFilters>, string[]]>([
    ['nothing chosen', {}, [...ALL_IDS, 'java-21']],
    ['"light" in the names', { search: 'light' }, ['modpack-cobble-light', 'modpack-rpg-light', 'modpack-vanilla-light']],
    ['a search trimmed and in any case', { search: '  RPG ' }, ['modpack-rpg-completa', 'modpack-rpg-light']],
    ['the kind "modpack" in another case', { category: 'MODPACK' }, ALL_IDS],
    ['the kind "herramienta"', { category: 'herramienta' }, ['java-21']],
    ['a server', { server: 'vanilla' }, ['modpack-vanilla-completa', 'modpack-vanilla-light']],
    ['a server and a search that match no card together', { server: 'cobble', search: 'rpg' }, []],
    ['the loader', { search: 'temurin' }, ['java-21']],
    ['the game version', { search: '1.21.1' }, ['java-21']],
    ['text found nowhere', { search: 'forge' }, []],
  ])('%s', (_name, filters, expected) => {
    expect(ids(filterDownloads(entries, { ...NO_FILTERS, ...filters }))).toEqual(expected);
  });
});

describe('installed edition and picture rule', () => {
  const rpgLight = builtInDownloads()[3];
  it.each<[string, Record<string, { status?: string; downloaded?: boolean | null }>, boolean, DownloadEntry, boolean]>([
    ['downloaded', { 'quillon-rpg-light': { status: 'checking', downloaded: true } }, true, rpgLight, true],
    ['ready but marked not downloaded', { 'quillon-rpg-light': { status: 'ready', downloaded: false } }, true, rpgLight, false],
    ['ready without the mark', { 'quillon-rpg-light': { status: 'ready' } }, true, rpgLight, true],
    ['ready with the mark null', { 'quillon-rpg-light': { status: 'ready', downloaded: null } }, true, rpgLight, true],
    ['only the full edition downloaded', { 'quillon-rpg': { status: 'ready', downloaded: true } }, true, rpgLight, false],
    ['no removal offered (outside the desktop shell)', { 'quillon-rpg-light': { status: 'ready', downloaded: true } }, false, rpgLight, false],
    ['not a modpack', { 'quillon-red': { status: 'ready', downloaded: true } }, true, toolEntry, false],
  ])('%s', (_name, states, offered, entry, installed) => {
    expect(isInstalled(entry, states, offered)).toBe(installed);
  });

  it.each([
    ['https', 'https://cdn.example.test/a.webp', 'https://cdn.example.test/a.webp'],
    ['http in capitals', 'HTTP://cdn.example.test/a.webp', 'HTTP://cdn.example.test/a.webp'],
    ['data', 'data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['a relative path', 'img/a.webp', '/img/a.webp'],
    ['several leading slashes, never another host', '//cdn.example.test/a.webp', '/cdn.example.test/a.webp'],
    ['another scheme', 'javascript:alert(1)', '/javascript:alert(1)'],
  ])('picture: %s', (_name, imagen, source) => {
    expect(imageSource(imagen)).toBe(source);
  });

  it.each([
    ['es', '¿Eliminar la descarga de RPG Quillon — Light? Se borrarán también los mundos y ajustes guardados en esta edición.'],
    ['en', 'Remove the download of RPG Quillon — Light? The worlds and settings saved in this edition will be deleted too.'],
    ['fr', 'Supprimer le téléchargement de RPG Quillon — Light? Les mondes et les réglages enregistrés dans cette édition seront aussi supprimés.'],
  ])('the removal question in %s keeps the name as it is', (language, question) => {
    expect(removalQuestion(rpgLight, language)).toBe(question);
  });
});

describe('fetchDownloadCatalog', () => {
  it('asks the site for its catalogue as JSON and shows its date live, with the same six cards', async () => {
    const { fn, calls } = fakeFetch({ body: { actualizado: '2026-12-01', modpacks: [{ id: 'otro' }] } });
    const catalog = await fetchDownloadCatalog('https://site.example.test//', { fetch: fn });
    expect(catalog).toEqual({ entries: builtInDownloads(), date: '2026-12-01', origin: 'remoto' });
    expect(calls[0][0]).toBe('https://site.example.test/data/descargas.json');
    expect(calls[0][1]?.headers).toEqual({ Accept: 'application/json' });
  });

  it.each<[string, unknown]>([
    ['an empty date', { actualizado: '' }],
    ['a date that is not text', { actualizado: 20261201 }],
    ['no date', { modpacks: [] }],
    ['JSON that is no object', ['2026-12-01']],
  ])('%s: live, with the built-in date', async (_name, body) => {
    expect(await fetchDownloadCatalog(COMMUNITY_SITE, { fetch: fakeFetch({ body }).fn })).toEqual({ entries: builtInDownloads(), date: BUILT_IN_DATE, origin: 'remoto' });
  });

  it.each<[string, FakeReply | 'network']>([
    ['another status', { status: 404, body: { actualizado: '2026-12-01' } }],
    ['no connection', 'network'],
    ['a body that is not JSON', { unreadable: true }],
  ])('%s: the built-in date, local', async (_name, reply) => {
    expect(await fetchDownloadCatalog(COMMUNITY_SITE, { fetch: fakeFetch(reply).fn })).toEqual(builtInCatalog());
  });

  it('gives up after 3.5 seconds', async () => {
    expect(await settledAtLimit(vi, CATALOG_TIMEOUT_MS, () => fetchDownloadCatalog(COMMUNITY_SITE, { fetch: fakeFetch('hang').fn }))).toEqual(builtInCatalog());
  });
});

// ---- the page ----

function held<T>() {
  let settle!: (value: T) => void;
  let refuse!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    settle = resolve;
    refuse = reject;
  });
  return { promise, settle, refuse };
}

const INSTALLED = { status: 'ready', downloaded: true };
const NOT_INSTALLED = { status: 'not_installed', downloaded: false };

async function openPage(props: Partial<DownloadsPageProps> = {}) {
  const all: DownloadsPageProps = {
    onBack: () => {},
    installStates: {},
    fetchCatalog: async () => builtInCatalog(),
    openLink: vi.fn(),
    confirm: () => true,
    ...props,
  };
  const page = await mount(<DownloadsPage {...all} />);
  const { host } = page;
  const card = (id: string) => host.querySelector<HTMLElement>(`[data-download="${id}"]`)!;
  const buttonOf = (id: string) => card(id).querySelector<HTMLButtonElement>('.downloads-card__actions button')!;
  const button = (text: string) => [...host.querySelectorAll<HTMLButtonElement>('button')].find((element) => element.textContent === text)!;
  const shownIds = () => [...host.querySelectorAll('[data-download]')].map((element) => element.getAttribute('data-download'));
  const click = async (element: HTMLElement) => {
    await act(async () => element.click());
  };
  return { ...page, props: all, card, buttonOf, button, shownIds, click };
}

describe('the downloads page', () => {
  it('a catalogue with another date: the date, the live label and the six cards', async () => {
    const { fn, calls } = fakeFetch({ body: { actualizado: '2026-12-01' } });
    const { host, shownIds } = await openPage({ fetchCatalog: (base) => fetchDownloadCatalog(base, { fetch: fn }) });
    expect(calls[0][0]).toBe('https://ferncastwood.com/data/descargas.json');
    expect(host.querySelector('[data-catalog-date]')!.textContent).toBe(' Actualizado: 2026-12-01');
    expect(host.querySelector('[data-catalog-live]')!.textContent).toBe(' En vivo desde la web');
    expect(shownIds()).toEqual(ALL_IDS);
  });

  it('syncs at opening and on demand, the button off and its icon turning meanwhile; a failed catalogue keeps the built-in date', async () => {
    const replies = [held<DownloadCatalog>(), held<DownloadCatalog>()];
    const fetchCatalog = vi.fn((_base: string) => replies[fetchCatalog.mock.calls.length - 1].promise);
    const { host, button, click } = await openPage({ fetchCatalog });
    expect(fetchCatalog).toHaveBeenCalledWith(COMMUNITY_SITE);
    const sync = button('Sincronizando...');
    expect(sync.disabled).toBe(true);
    expect(sync.title).toBe('Sincronizar con el catálogo web');
    expect(host.querySelector('.downloads-sync-icon--spinning')).not.toBeNull();
    expect(host.querySelector('[data-catalog-date]')!.textContent).toBe(' Actualizado: 2026-10-23');
    await act(async () => replies[0].settle({ ...builtInCatalog(), date: '2026-11-30', origin: 'remoto' }));
    expect(sync.textContent).toBe('Sincronizar');
    expect(sync.disabled).toBe(false);
    expect(host.querySelector('.downloads-sync-icon--spinning')).toBeNull();
    await click(sync);
    expect(fetchCatalog).toHaveBeenCalledTimes(2);
    expect(sync.textContent).toBe('Sincronizando...');
    await act(async () => replies[1].settle(builtInCatalog()));
    expect(host.querySelector('[data-catalog-date]')!.textContent).toBe(' Actualizado: 2026-10-23');
    expect(host.querySelector('[data-catalog-live]')).toBeNull();
  });

  it('filters by text and kind, shows the empty state for "Java", and "Restablecer filtros" clears every filter', async () => {
    const { host, button, shownIds, click } = await openPage();
    const search = host.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(search.placeholder).toBe('Buscar modpack, edición o versión de Java...');
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setValue.call(search, 'light');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(shownIds()).toEqual(['modpack-cobble-light', 'modpack-rpg-light', 'modpack-vanilla-light']);
    await click(button('RPG QUILLON'));
    expect(shownIds()).toEqual(['modpack-rpg-light']);
    await click(button('Java'));
    expect(shownIds()).toEqual([]);
    expect(host.querySelector('.downloads-empty p')!.textContent).toBe('No se encontraron descargas para los filtros seleccionados.');
    await click(button('Restablecer filtros'));
    expect(shownIds()).toEqual(ALL_IDS);
    expect(search.value).toBe('');
    const pressed = [...host.querySelectorAll('[aria-pressed="true"]')].map((element) => element.textContent);
    expect(pressed).toEqual(['Toda la Red', 'Todas las descargas']);
  });

  const rpgLightInstalled = { 'quillon-rpg-light': INSTALLED, 'quillon-rpg': NOT_INSTALLED };

  it('inside the desktop shell the installed rpg light edition offers its removal, and only that card', async () => {
    const { buttonOf, host } = await openPage({ installStates: rpgLightInstalled, removeDownload: vi.fn(async () => {}) });
    expect(buttonOf('modpack-rpg-light').textContent).toBe('Eliminar descarga');
    expect(buttonOf('modpack-rpg-light').disabled).toBe(false);
    const full = buttonOf('modpack-rpg-completa');
    expect([full.textContent, full.disabled, full.title]).toEqual(['Incluido en el launcherPróximamente', true, 'Incluido en el launcher: Próximamente']);
    expect([...host.querySelectorAll('.downloads-card__actions button')].filter((element) => element.textContent === 'Eliminar descarga')).toHaveLength(1);
  });

  it('outside the desktop shell no card offers a removal', async () => {
    const { host } = await openPage({ installStates: rpgLightInstalled });
    const texts = [...host.querySelectorAll<HTMLButtonElement>('.downloads-card__actions button')].map((element) => [element.textContent, element.disabled]);
    expect(texts).toEqual(ALL_IDS.map(() => ['Incluido en el launcherPróximamente', true]));
  });

  it('while the rpg game runs, the removal buttons of both rpg cards are off and the others stay on', async () => {
    const { buttonOf } = await openPage({
      installStates: { 'quillon-rpg': INSTALLED, 'quillon-rpg-light': INSTALLED, 'quillon-cobble': INSTALLED },
      runningInstanceId: 'quillon-rpg',
      removeDownload: vi.fn(async () => {}),
    });
    expect(['modpack-rpg-completa', 'modpack-rpg-light', 'modpack-cobble-completa'].map((id) => [buttonOf(id).textContent, buttonOf(id).disabled])).toEqual([
      ['Eliminar descarga', true],
      ['Eliminar descarga', true],
      ['Eliminar descarga', false],
    ]);
  });

  it('declining the confirmation sends nothing', async () => {
    const removeDownload = vi.fn(async () => {});
    const confirm = vi.fn(() => false);
    const { buttonOf, click } = await openPage({ installStates: rpgLightInstalled, removeDownload, confirm });
    await click(buttonOf('modpack-rpg-light'));
    expect(confirm).toHaveBeenCalledWith('¿Eliminar la descarga de RPG Quillon — Light? Se borrarán también los mundos y ajustes guardados en esta edición.');
    expect(removeDownload).not.toHaveBeenCalled();
    expect(buttonOf('modpack-rpg-light').textContent).toBe('Eliminar descarga');
  });

  it('a confirmed removal: "Eliminando…", every removal button off, and a failure as an alert below the grid', async () => {
    const removal = held<void>();
    const removeDownload = vi.fn(() => removal.promise);
    const { host, buttonOf, click } = await openPage({ installStates: { ...rpgLightInstalled, 'quillon-cobble': INSTALLED }, removeDownload });
    await click(buttonOf('modpack-rpg-light'));
    expect(removeDownload).toHaveBeenCalledWith('quillon-rpg-light');
    expect([buttonOf('modpack-rpg-light').textContent, buttonOf('modpack-rpg-light').disabled]).toEqual(['Eliminando…', true]);
    expect([buttonOf('modpack-cobble-completa').textContent, buttonOf('modpack-cobble-completa').disabled]).toEqual(['Eliminar descarga', true]);
    await act(async () => removal.refuse(new Error('La instalación está ocupada')));
    const alert = host.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe('La instalación está ocupada');
    expect(alert.previousElementSibling?.className).toBe('downloads-grid');
    expect([buttonOf('modpack-rpg-light').textContent, buttonOf('modpack-rpg-light').disabled]).toEqual(['Eliminar descarga', false]);
    // A new attempt clears the old failure.
    removeDownload.mockImplementation(async () => {});
    await click(buttonOf('modpack-rpg-light'));
    expect(host.querySelector('[role="alert"]')).toBeNull();
  });

  it('a catalogue entry with an address: its tags, an enabled button that opens it, and the fallback when its picture fails', async () => {
    const openLink = vi.fn();
    const { card, buttonOf, button, click } = await openPage({ fetchCatalog: async () => ({ entries: [toolEntry], date: '2026-12-01', origin: 'remoto' }), openLink });
    const tool = card('java-21');
    expect([...tool.querySelectorAll('.downloads-card__tags li')].map((element) => element.textContent)).toEqual(['v21.0.5', 'MC 1.21.1', 'Temurin', 'GPL-2.0']);
    expect(tool.querySelector('.downloads-badge--featured')).toBeNull();
    const open = buttonOf('java-21');
    expect([open.disabled, open.getAttribute('aria-label'), open.title]).toEqual([false, 'Descargar Java 21 portable desde Sitio oficial', 'Abrir https://java.example.test/21']);
    await click(open);
    expect(openLink).toHaveBeenCalledWith('https://java.example.test/21');
    const picture = tool.querySelector('img')!;
    expect([picture.getAttribute('src'), picture.alt, picture.getAttribute('loading')]).toEqual(['/img/java.webp', 'Java 21 portable', 'lazy']);
    await act(async () => picture.dispatchEvent(new Event('error')));
    expect(tool.querySelector('img')).toBeNull();
    expect(tool.querySelector('.downloads-card__fallback')).not.toBeNull();
    await click(button('Ver en la Web'));
    expect(openLink).toHaveBeenLastCalledWith('https://ferncastwood.com/descargas');
  });

  it('an address that is not of the web stays a coming-soon button', async () => {
    const odd = { ...toolEntry, botones: [{ plataforma: 'web', label: 'Abrir', url: 'file:///etc/passwd', estado: 'disponible' as const }] };
    const { buttonOf } = await openPage({ fetchCatalog: async () => ({ entries: [odd], date: BUILT_IN_DATE, origin: 'local' }) });
    expect(buttonOf('java-21').disabled).toBe(true);
  });
});
