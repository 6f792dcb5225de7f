// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BedrockCard, COPIED_MS } from '../../src/detail/BedrockCard';
import { InstanceDetailPage, type InstanceDetailPageProps } from '../../src/detail/InstanceDetailPage';
import { bedrockConnection, bedrockLink, dateText } from '../../src/detail/model';
import { friendlyPrepareError } from '../../src/errors/classify';
import { LanguageContext } from '../../src/i18n/language';
import { installTranslator } from '../../src/i18n/translator';
import { builtInInstances, type InstanceRecord } from '../../src/library/look';
import type { InstallState, ManualDownload } from '../../src/play/installStates';
import { type KeyValueStore, instanceMemoryKey, instanceStatsKey, memoryStore } from '../../src/storage/store';
import { mount } from './mount';

const official = (uuid: string): InstanceRecord => builtInInstances().find((instance) => instance.uuid === uuid)!;
const COBBLE = official('quillon-cobble');
const RPG = official('quillon-rpg');
const VANILLA = official('quillon-vanilla');
const PRIVATE: InstanceRecord = {
  uuid: 'evento-7f3a',
  display_name: 'Evento 7F3A',
  thumbnail_uid: 'https://cdn.example.invalid/evento.png',
  available_editions: ['full'],
  default_edition: 'full',
  status: 'ready',
  updated_at: '2026-09-15T18:30:00.000Z',
  memory_mb: 4608,
};

function props(overrides: Partial<InstanceDetailPageProps> = {}): InstanceDetailPageProps {
  return {
    instance: COBBLE,
    edition: 'full',
    installState: undefined,
    manualDownloads: undefined,
    onBack: () => {},
    onPlay: () => {},
    onReport: () => {},
    onOpenManualPages: () => {},
    onOpenManualFolder: () => {},
    store: memoryStore(),
    ...overrides,
  };
}

const text = (element: Element | null | undefined) => (element?.textContent ?? '').replace(/\s+/g, ' ').trim();
const buttonNamed = (host: HTMLElement, name: string) => [...host.querySelectorAll('button')].find((button) => text(button) === name);

describe('launch zone', () => {
  it.each<{
    name: string;
    instance: Partial<InstanceRecord>;
    state?: InstallState;
    line: string;
    label: string;
    disabled: boolean;
    icon: 'spinner' | 'lock' | 'play';
    progress?: number;
    report?: boolean;
  }>([
    { name: 'ready', instance: {}, line: 'Lista para jugar', label: 'Jugar', disabled: false, icon: 'play' },
    {
      name: 'busy: the message and the rounded progress',
      instance: {},
      state: { status: 'downloading', progress: 42.6, message: 'Descargando mods' },
      line: 'Descargando mods 43%',
      label: 'Preparando',
      disabled: true,
      icon: 'spinner',
      progress: 43,
    },
    { name: 'running', instance: { status: 'running' }, state: { status: 'ready' }, line: 'Minecraft está en ejecución', label: 'En ejecución', disabled: true, icon: 'play' },
    {
      name: 'running comes before needs Microsoft and blocked',
      instance: { status: 'running', access_lock_reason: 'premium_required', can_play: false },
      line: 'Minecraft está en ejecución',
      label: 'En ejecución',
      disabled: true,
      icon: 'lock',
    },
    {
      name: 'needs Microsoft: a lock on an enabled button',
      instance: { access_lock_reason: 'premium_required' },
      line: 'Inicia sesión con una cuenta de Microsoft que tenga Minecraft.',
      label: 'Requiere Microsoft',
      disabled: false,
      icon: 'lock',
    },
    {
      name: 'blocked with its reason',
      instance: { can_play: false, play_blocked_reason: 'Cerrado por evento' },
      line: 'Cerrado por evento',
      label: 'Cerrado por evento',
      disabled: true,
      icon: 'play',
    },
    { name: 'blocked without a reason', instance: { can_play: false }, line: 'Servidor en mantenimiento programado.', label: 'Mantenimiento', disabled: true, icon: 'play' },
    { name: 'unavailable', instance: { status: 'archived' }, line: 'Esta instancia no se puede iniciar', label: 'No disponible', disabled: true, icon: 'play' },
    {
      name: "the install state's message comes first",
      instance: { status: 'running' },
      state: { status: 'ready', message: 'Iniciando Minecraft' },
      line: 'Iniciando Minecraft',
      label: 'En ejecución',
      disabled: true,
      icon: 'play',
    },
    {
      name: 'error: the message without a percentage or bar, and the report button',
      instance: {},
      state: { status: 'error', progress: 0, message: 'No se pudo preparar la instancia. Intenta de nuevo.' },
      line: 'No se pudo preparar la instancia. Intenta de nuevo.',
      label: 'Jugar',
      disabled: false,
      icon: 'play',
      report: true,
    },
    {
      name: "a game's exit with its code at 100: no percentage, no full bar",
      instance: {},
      state: { status: 'error', progress: 100, message: 'Minecraft se cerró inesperadamente (código 3)' },
      line: 'Minecraft se cerró inesperadamente (código 3)',
      label: 'Jugar',
      disabled: false,
      icon: 'play',
      report: true,
    },
  ])('$name', async ({ instance, state, line, label, disabled, icon, progress, report }) => {
    const { host } = await mount(<InstanceDetailPage {...props({ instance: { ...COBBLE, ...instance }, installState: state })} />);
    expect(text(host.querySelector('[role="status"]'))).toBe(line);
    const play = host.querySelector<HTMLButtonElement>('.detail-launch__play')!;
    expect(text(play)).toBe(label);
    expect(play.disabled).toBe(disabled);
    expect(play.dataset.icon).toBe(icon);
    expect(play.querySelector('.spinner') !== null).toBe(icon === 'spinner');
    const track = host.querySelector('[role="progressbar"]');
    if (progress === undefined) {
      expect(track).toBeNull();
    } else {
      const name = host.querySelector(`#${track!.getAttribute('aria-labelledby')}`);
      expect(text(name)).toBe(`Progreso ${progress}%`);
      expect(host.querySelector<HTMLElement>('.detail-launch__fill')!.style.width).toBe(`${progress}%`);
    }
    expect(host.querySelector('.detail-launch')!.classList.contains('is-error')).toBe(report === true);
    expect(buttonNamed(host, 'Reportar un problema') !== undefined).toBe(report === true);
  });

  it("the report button hands over the state's message; play starts the selected edition", async () => {
    const onReport = vi.fn();
    const onPlay = vi.fn();
    const { host } = await mount(
      <InstanceDetailPage {...props({ instance: RPG, edition: 'light', installState: { status: 'error', progress: 30, message: 'Falta Java' }, onReport, onPlay })} />,
    );
    await act(async () => buttonNamed(host, 'Reportar un problema')!.click());
    expect(onReport).toHaveBeenCalledWith('Falta Java');
    await act(async () => buttonNamed(host, 'Jugar')!.click());
    expect(onPlay).toHaveBeenCalledWith('light');
  });

  // The sentence of a link of the game folder that could not be written through names the link, outside text
  // that may even read like one of the interface's own texts: only the fixed parts are translated, and the
  // name stands between the quotes of the page's language.
  it.each([
    ['es', 'El modpack no se actualizó: el enlace simbólico «Ajustes» de la carpeta del juego no lleva a ninguna carpeta. Haz que lleve a una carpeta que exista o cámbialo por una carpeta normal.'],
    ['en', 'The modpack was not updated: the symbolic link “Ajustes” in the game folder does not lead to a folder. Make it lead to a folder that exists, or replace it with a normal folder.'],
    ['fr', "Le modpack n'a pas été mis à jour\u00a0: le lien symbolique «\u00a0Ajustes\u00a0» du dossier du jeu ne mène à aucun dossier. Fais-le mener à un dossier qui existe, ou remplace-le par un dossier normal."],
  ] as const)('a link sentence in %s keeps the name as the core gave it', async (language, expected) => {
    const message = friendlyPrepareError('Un enlace simbólico de la carpeta del juego no lleva a una carpeta: Ajustes');
    const page = <InstanceDetailPage {...props({ installState: { status: 'error', progress: 0, message } })} />;
    const { host } = await mount(<LanguageContext.Provider value={language}>{page}</LanguageContext.Provider>);
    const stop = installTranslator(language);
    try {
      expect(host.querySelector('[role="status"]')!.textContent).toBe(expected);
    } finally {
      stop();
    }
  });

  it("the report carries the core's own text where the line shows a sentence made from it", async () => {
    const onReport = vi.fn();
    const core = '[modpack] Origen de descarga no permitido: 127.0.0.1';
    const shown = 'El modpack pide un archivo a un sitio que el launcher no permite. Avisa al equipo de QUILLON.';
    const { host } = await mount(<InstanceDetailPage {...props({ installState: { status: 'error', progress: 0, message: shown, core_message: core }, onReport })} />);
    expect(text(host.querySelector('[role="status"]'))).toBe(shown);
    await act(async () => buttonNamed(host, 'Reportar un problema')!.click());
    expect(onReport).toHaveBeenCalledWith(core);
  });

  it('manual downloads: listed by file name, else by path, with both buttons wired', async () => {
    const manuals: ManualDownload[] = [{ file_name: 'create-0.5.jar', path: 'mods/create-0.5.jar' }, { path: 'mods/sin-nombre.jar' }, { file_name: '', path: 'shaders/pack.zip' }];
    const onOpenManualPages = vi.fn();
    const onOpenManualFolder = vi.fn();
    const { host, rerender } = await mount(
      <InstanceDetailPage {...props({ installState: { status: 'error', progress: 0, message: 'Faltan descargas' }, manualDownloads: manuals, onOpenManualPages, onOpenManualFolder })} />,
    );
    const group = host.querySelector('[role="group"]')!;
    expect(text(host.querySelector(`#${group.getAttribute('aria-labelledby')}`))).toBe('Descargas manuales de CurseForge');
    expect([...group.querySelectorAll('li')].map(text)).toEqual(['create-0.5.jar', 'mods/sin-nombre.jar', 'shaders/pack.zip']);
    await act(async () => buttonNamed(host, 'Abrir páginas')!.click());
    await act(async () => buttonNamed(host, 'Abrir carpeta')!.click());
    expect(onOpenManualPages).toHaveBeenCalledTimes(1);
    expect(onOpenManualFolder).toHaveBeenCalledTimes(1);
    await rerender(<InstanceDetailPage {...props({ manualDownloads: [] })} />);
    expect(host.querySelector('[role="group"]')).toBeNull();
  });
});

describe('memory card', () => {
  const optionTexts = (host: HTMLElement) => [...host.querySelectorAll('option')].map(text);
  const select = (host: HTMLElement) => host.querySelector<HTMLSelectElement>('#detail-memory')!;

  it.each<{ name: string; instance: InstanceRecord; edition: string; options: string[]; label: string; cobbleNote: boolean }>([
    {
      name: 'cobble light: recommended 5 GB and nothing below 5120',
      instance: COBBLE,
      edition: 'light',
      options: ['Recomendada (5 GB)', '5 GB', '6 GB', '8 GB', '10 GB', '12 GB'],
      label: 'Elige cuánta RAM usa COBBLE QUILLON Light. Si no sabes, deja la recomendada.',
      cobbleNote: true,
    },
    {
      name: 'rpg light: recommended 3 GB, every size offered',
      instance: RPG,
      edition: 'light',
      options: ['Recomendada (3 GB)', '2 GB', '3 GB', '4 GB', '5 GB', '6 GB', '8 GB', '10 GB', '12 GB'],
      label: 'Elige cuánta RAM usa RPG QUILLON Light. Si no sabes, deja la recomendada.',
      cobbleNote: false,
    },
    {
      name: "a single-edition instance: its own memory with a decimal, no edition word",
      instance: PRIVATE,
      edition: 'full',
      options: ['Recomendada (4.5 GB)', '2 GB', '3 GB', '4 GB', '5 GB', '6 GB', '8 GB', '10 GB', '12 GB'],
      label: 'Elige cuánta RAM usa Evento 7F3A. Si no sabes, deja la recomendada.',
      cobbleNote: false,
    },
  ])('$name', async ({ instance, edition, options, label, cobbleNote }) => {
    const { host } = await mount(<InstanceDetailPage {...props({ instance, edition })} />);
    expect(optionTexts(host)).toEqual(options);
    expect(select(host).selectedIndex).toBe(0);
    expect(text(host.querySelector('label[for="detail-memory"]'))).toBe(label);
    expect(text(host.querySelector('.detail-card__note')).startsWith('Cobble Light y Completa necesitan al menos 5 GB de RAM asignada.')).toBe(cobbleNote);
  });

  it('choosing stores the choice for the instance and edition, the first option removes it', async () => {
    const store: KeyValueStore = memoryStore();
    const key = instanceMemoryKey('quillon-rpg', 'full');
    const { host } = await mount(<InstanceDetailPage {...props({ instance: RPG, edition: 'full', store })} />);
    const choose = async (value: string) => {
      await act(async () => {
        select(host).value = value;
        select(host).dispatchEvent(new Event('change', { bubbles: true }));
      });
    };
    await choose('8192');
    expect(store.getItem(key)).toBe('8192');
    expect(select(host).value).toBe('8192');
    expect(store.getItem(instanceMemoryKey('quillon-rpg', 'light'))).toBeNull();
    await choose('');
    expect(store.getItem(key)).toBeNull();
    expect(select(host).selectedIndex).toBe(0);
  });

  // The publisher's memory a launch read (kept in storage) is the recommendation, also once a list reload
  // has put the record's own value back or dropped it.
  it.each<{ name: string; instance: InstanceRecord; edition: string; stored: number; recommended: string }>([
    { name: "a private instance's record without memory", instance: { ...PRIVATE, memory_mb: undefined }, edition: 'full', stored: 2048, recommended: 'Recomendada (2 GB)' },
    { name: 'vanilla with its built-in 2048', instance: VANILLA, edition: 'full', stored: 8192, recommended: 'Recomendada (8 GB)' },
    { name: 'a light edition keeps its own size', instance: RPG, edition: 'light', stored: 8192, recommended: 'Recomendada (3 GB)' },
  ])('the kept publisher memory: $name', async ({ instance, edition, stored, recommended }) => {
    const store = memoryStore();
    store.setItem('quillon-server-memory', JSON.stringify({ [instance.uuid]: stored }));
    const { host } = await mount(<InstanceDetailPage {...props({ instance, edition, store })} />);
    expect(optionTexts(host)[0]).toBe(recommended);
  });

  it('shows the stored choice and reads it again for another edition', async () => {
    const store = memoryStore();
    store.setItem(instanceMemoryKey('quillon-rpg', 'full'), '6144');
    store.setItem(instanceMemoryKey('quillon-rpg', 'light'), '3072');
    const { host, rerender } = await mount(<InstanceDetailPage {...props({ instance: RPG, edition: 'full', store })} />);
    expect(select(host).value).toBe('6144');
    await rerender(<InstanceDetailPage {...props({ instance: RPG, edition: 'light', store })} />);
    expect(select(host).value).toBe('3072');
  });
});

describe('changelog and progress cards', () => {
  const cards = (host: HTMLElement) => [...host.querySelectorAll('.detail-card')];

  it.each<{ name: string; instance: InstanceRecord; edition: string; strong: string; lines: number; fact: RegExp | null }>([
    { name: "vanilla light falls back to vanilla's full entry", instance: VANILLA, edition: 'light', strong: 'Versión Alfa · 07 nov. 2026', lines: 2, fact: /rendimiento$/ },
    { name: 'cobble light has its own entry', instance: COBBLE, edition: 'light', strong: 'Versión Alfa · 07 nov. 2026', lines: 2, fact: / · Light$/ },
    { name: 'a private instance: the current version with its own date and no list', instance: PRIVATE, edition: 'full', strong: 'Versión actual · 15 set. 2026', lines: 0, fact: null },
    { name: 'an unreadable date is "recientemente"', instance: { ...PRIVATE, updated_at: 'ayer' }, edition: 'full', strong: 'Versión actual · recientemente', lines: 0, fact: null },
  ])('$name', async ({ instance, edition, strong, lines, fact }) => {
    const { host } = await mount(<InstanceDetailPage {...props({ instance, edition })} />);
    const [changelog, progress] = cards(host);
    expect(text(changelog.querySelector('.detail-card__strong'))).toBe(strong);
    expect(changelog.querySelectorAll('li')).toHaveLength(lines);
    const factLine = progress.querySelector('.detail-card__fact');
    if (fact === null) expect(factLine).toBeNull();
    else expect(text(factLine)).toMatch(fact);
  });

  it('a never-played instance, then a played one', async () => {
    const store = memoryStore();
    const { host, rerender } = await mount(<InstanceDetailPage {...props({ store })} />);
    const progress = () => cards(host)[1];
    expect(text(progress().querySelector('.detail-card__strong'))).toBe('Aún no has jugado');
    expect(text(progress().querySelector('.detail-card__text'))).toBe('Todavía no has entrado con este launcher.');
    store.setItem(instanceStatsKey('quillon-cobble'), JSON.stringify({ playedMs: (2 * 60 + 5) * 60_000, lastPlayedAt: '2026-11-20T15:00:00.000Z' }));
    await rerender(<InstanceDetailPage {...props({ store, edition: 'light' })} />);
    expect(text(progress().querySelector('.detail-card__strong'))).toBe('2 h 5 min');
    expect(text(progress().querySelector('.detail-card__text'))).toBe('Última vez: 20 nov. 2026');
  });

  // The play time and the last game agree: a first game that ended (or still runs) within its first minute
  // is not "not played yet".
  it.each<[string, Record<string, unknown>, string, string]>([
    ['started, not ended yet', { playedMs: 0, lastPlayedAt: '2026-12-14T10:00:00.000Z' }, 'Menos de 1 min', 'Última vez: 14 dic. 2026'],
    ['a game of 2 s', { playedMs: 2267, lastPlayedAt: '2026-12-14T10:00:00.000Z' }, 'Menos de 1 min', 'Última vez: 14 dic. 2026'],
    ['play time without a date', { playedMs: 90 * 60_000 }, '1 h 30 min', 'Última vez: fecha no registrada'],
    ['an unreadable record', { playedMs: 'mucho' }, 'Aún no has jugado', 'Todavía no has entrado con este launcher.'],
  ])('%s', async (_name, stats, strong, line) => {
    const store = memoryStore();
    store.setItem(instanceStatsKey('quillon-cobble'), JSON.stringify(stats));
    const { host } = await mount(<InstanceDetailPage {...props({ store })} />);
    expect(text(cards(host)[1].querySelector('.detail-card__strong'))).toBe(strong);
    expect(text(cards(host)[1].querySelector('.detail-card__text'))).toBe(line);
  });
});

describe('dates', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it('a calendar date is that day west of Greenwich too', () => {
    vi.stubEnv('TZ', 'America/Lima');
    expect(dateText('2026-11-07')).toBe('07 nov. 2026');
    // A moment keeps its place in time: late on the 7th in Lima.
    expect(dateText('2026-11-08T03:00:00.000Z')).toBe('07 nov. 2026');
    expect(dateText('')).toBe('recientemente');
    expect(dateText(null)).toBe('recientemente');
  });

  it.each([
    { language: 'es', want: '07 nov. 2026' },
    { language: 'en', want: '07 Nov 2026' },
    { language: 'fr', want: '07 nov. 2026' },
    { language: 'de', want: '07 nov. 2026' },
  ])('written in the page language: $language', ({ language, want }) => {
    vi.stubEnv('TZ', 'America/Lima');
    expect(dateText('2026-11-07', language)).toBe(want);
  });
});

describe('heading', () => {
  it.each<{ name: string; instance: InstanceRecord; edition: string; title: string; credit: boolean }>([
    { name: 'official key art carries no name: the page names it', instance: COBBLE, edition: 'full', title: 'Cobble QuillonCompleta', credit: false },
    { name: 'the light edition says so', instance: COBBLE, edition: 'light', title: 'Cobble QuillonLight', credit: false },
    { name: 'custom art: the private name', instance: PRIVATE, edition: 'full', title: `${PRIVATE.display_name}Completa`, credit: false },
    { name: 'the rpg server carries its credit line', instance: RPG, edition: 'full', title: 'RPG QuillonCompleta', credit: true },
  ])('$name', async ({ instance, edition, title, credit }) => {
    const { host } = await mount(<InstanceDetailPage {...props({ instance, edition })} />);
    const heading = host.querySelector('h1')!;
    expect(text(heading)).toBe(title);
    // Drawn, not only read out: nothing hides it.
    expect(heading.className).toBe('detail__title');
    expect(host.querySelector('.detail__credit') !== null).toBe(credit);
  });

  it('the toolbar shows the status label only when the instance is not ready', async () => {
    const { host, rerender } = await mount(<InstanceDetailPage {...props()} />);
    expect(host.querySelector('.detail__status')).toBeNull();
    await rerender(<InstanceDetailPage {...props({ instance: { ...COBBLE, status: 'updating' } })} />);
    expect(text(host.querySelector('.detail__status'))).toBe('Actualizando');
  });
});

describe('Bedrock card', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const INFO = { server_name: 'Vanilla Quillon', host: 'bedrock.example.test', port: 19132 };

  it.each<{ name: string; info: unknown; link: string | undefined }>([
    { name: 'without protocol_uri the link is built and the name encoded', info: INFO, link: 'minecraft://?addExternalServer=Vanilla%20Quillon|bedrock.example.test:19132' },
    { name: 'an empty protocol_uri is built too', info: { ...INFO, protocol_uri: '' }, link: 'minecraft://?addExternalServer=Vanilla%20Quillon|bedrock.example.test:19132' },
    { name: 'a given protocol_uri is used as it is', info: { ...INFO, protocol_uri: 'minecraft://?addExternalServer=Otro|h:1' }, link: 'minecraft://?addExternalServer=Otro|h:1' },
    { name: 'a name with a bar and an ampersand stays one component', info: { ...INFO, server_name: 'A|B & C' }, link: 'minecraft://?addExternalServer=A%7CB%20%26%20C|bedrock.example.test:19132' },
    { name: 'port 0', info: { ...INFO, port: 0 }, link: undefined },
    { name: 'a fractional port', info: { ...INFO, port: 19132.5 }, link: undefined },
    { name: 'a port as text', info: { ...INFO, port: '19132' }, link: undefined },
    { name: 'no host', info: { ...INFO, host: '' }, link: undefined },
    { name: 'missing info', info: null, link: undefined },
  ])('$name', async ({ info, link }) => {
    const connection = bedrockConnection(info);
    expect(connection && bedrockLink(connection)).toBe(link);
    const { host } = await mount(<BedrockCard info={info} writeClipboard={async () => {}} openExternal={async () => {}} />);
    const soon = text(host.querySelector('.bedrock-card__soon')) === 'Próximamente';
    expect(soon).toBe(link === undefined);
    expect(host.querySelectorAll('button')).toHaveLength(link === undefined ? 0 : 3);
  });

  it('"Agregar a Minecraft Bedrock" opens the link; a refusing opener shows nothing', async () => {
    const openExternal = vi.fn(async () => {
      throw new Error('no hay aplicación para minecraft://');
    });
    const { host } = await mount(<BedrockCard info={INFO} writeClipboard={async () => {}} openExternal={openExternal} />);
    const before = text(host);
    await act(async () => buttonNamed(host, 'Agregar a Minecraft Bedrock')!.click());
    expect(openExternal).toHaveBeenCalledWith('minecraft://?addExternalServer=Vanilla%20Quillon|bedrock.example.test:19132');
    expect(text(host)).toBe(before);
  });

  it('copying the IP then, within 2 s, the port confirms only the port, for a fresh 2 s', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    const { host } = await mount(<BedrockCard info={INFO} writeClipboard={async (value) => void written.push(value)} openExternal={async () => {}} />);
    const labels = () => [...host.querySelectorAll('[data-copy]')].map(text);
    await act(async () => buttonNamed(host, 'Copiar IP')!.click());
    expect(labels()).toEqual(['¡Copiado!', 'Copiar Puerto']);
    await act(async () => vi.advanceTimersByTime(1_500));
    await act(async () => buttonNamed(host, 'Copiar Puerto')!.click());
    expect(written).toEqual(['bedrock.example.test', '19132']);
    expect(labels()).toEqual(['Copiar IP', '¡Copiado!']);
    // The first copy's time running out leaves the second confirmation in place.
    await act(async () => vi.advanceTimersByTime(COPIED_MS - 100));
    expect(labels()).toEqual(['Copiar IP', '¡Copiado!']);
    await act(async () => vi.advanceTimersByTime(100));
    expect(labels()).toEqual(['Copiar IP', 'Copiar Puerto']);
  });

  it('a refused copy confirms nothing, and a late answer to an earlier press does not either', async () => {
    let settleHost: () => void = () => {};
    const writeClipboard = vi.fn((value: string) =>
      value === '19132' ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : new Promise<void>((resolve) => (settleHost = resolve)),
    );
    const { host } = await mount(<BedrockCard info={INFO} writeClipboard={writeClipboard} openExternal={async () => {}} />);
    const labels = () => [...host.querySelectorAll('[data-copy]')].map(text);
    await act(async () => buttonNamed(host, 'Copiar IP')!.click());
    await act(async () => buttonNamed(host, 'Copiar Puerto')!.click());
    expect(labels()).toEqual(['Copiar IP', 'Copiar Puerto']);
    await act(async () => settleHost());
    expect(labels()).toEqual(['Copiar IP', 'Copiar Puerto']);
  });

  it('only the vanilla server shows the card', async () => {
    const withInfo = { bedrock_info: INFO };
    const { host, rerender } = await mount(<InstanceDetailPage {...props({ instance: { ...VANILLA, ...withInfo } })} />);
    expect(host.querySelector('[aria-label="Conexión Bedrock"]')).not.toBeNull();
    await rerender(<InstanceDetailPage {...props({ instance: { ...COBBLE, ...withInfo } })} />);
    expect(host.querySelector('[aria-label="Conexión Bedrock"]')).toBeNull();
  });
});
