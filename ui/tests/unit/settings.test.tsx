// @vitest-environment jsdom
// The settings page: the memory card's figures as plain functions, and the page itself with a scripted core:
// the working copy and when it counts as changed, saving with its flash, the social switches, the Java list,
// the log folder and the account line.
import { StrictMode, act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultLaunchMemory } from '../../src/play/launch';
import { type MemoryInfo, filledShare, gigabytes, shownMemory, sliderRange, tickValues } from '../../src/settings/memory';
import { SAVED_FLASH_MS, javaRowVersion, settingsDiffer } from '../../src/settings/model';
import { SettingsPage, type SettingsPageProps } from '../../src/settings/SettingsPage';
import type { SocialSettings } from '../../src/social/model';
import type { CorePort } from '../../src/storage/corePort';
import { type LauncherSettings, defaultSettings } from '../../src/storage/settings';
import { memoryStore } from '../../src/storage/store';
import { UpdateController } from '../../src/updates/controller';
import { mount } from './mount';

// ---- the memory card's figures ----

interface RangeCase {
  name: string;
  info: MemoryInfo | null;
  useServer: boolean;
  recommended: number;
  memoryMb: number;
  range: { min: number; step: number; top: number };
  ticks: number[];
}

const RANGE_CASES: RangeCase[] = [
  { name: '16000 MiB of memory, minimum 1024, step 512', info: { total_mb: 16000, min_mb: 1024, step_mb: 512 }, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 1024, step: 512, top: 16384 }, ticks: [1, 4, 8, 12, 16] },
  { name: 'no memory information', info: null, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 1024, step: 512, top: 16384 }, ticks: [1, 4, 8, 12, 16] },
  { name: 'a reply without figures', info: {}, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 1024, step: 512, top: 16384 }, ticks: [1, 4, 8, 12, 16] },
  // The base value 6 stays above the top; the repeated 4 goes.
  { name: '4000 MiB with 4096 chosen', info: { total_mb: 4000, min_mb: 1024, step_mb: 512 }, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 1024, step: 512, top: 4096 }, ticks: [1, 2, 4, 6] },
  { name: '4000 MiB with 5120 shown', info: { total_mb: 4000, min_mb: 1024, step_mb: 512 }, useServer: true, recommended: 5120, memoryMb: 4096, range: { min: 1024, step: 512, top: 5120 }, ticks: [1, 2, 4, 6, 5] },
  { name: 'a stored 20480 above the machine', info: null, useServer: false, recommended: 0, memoryMb: 20480, range: { min: 1024, step: 512, top: 20480 }, ticks: [1, 8, 16, 24, 20] },
  { name: 'a stored 20480 hidden behind the server memory', info: { total_mb: 8192 }, useServer: true, recommended: 3072, memoryMb: 20480, range: { min: 1024, step: 512, top: 20480 }, ticks: [1, 8, 16, 24, 20] },
  { name: 'a machine smaller than one step above the minimum', info: { total_mb: 1000, min_mb: 1024, step_mb: 512 }, useServer: false, recommended: 0, memoryMb: 1024, range: { min: 1024, step: 512, top: 1536 }, ticks: [1, 2, 4, 6] },
  // 39 GB: quarters 9.75, 19.5, 29.25 round to 10, 20 (half upward), 29.
  { name: 'a large machine with quarter ticks', info: { total_mb: 40000 }, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 1024, step: 512, top: 39936 }, ticks: [1, 10, 20, 29, 39] },
  // 15.5 GB rounds up to 16.
  { name: 'a total at a half gigabyte', info: { total_mb: 15872 }, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 1024, step: 512, top: 16384 }, ticks: [1, 4, 8, 12, 16] },
  { name: 'a minimum of 2048 raises the small ticks', info: { total_mb: 8192, min_mb: 2048, step_mb: 1024 }, useServer: false, recommended: 0, memoryMb: 4096, range: { min: 2048, step: 1024, top: 8192 }, ticks: [2, 4, 6, 8] },
];

describe('memory card figures', () => {
  it.each(RANGE_CASES.map((entry) => [entry.name, entry] as const))('%s', (_name, entry) => {
    const shown = shownMemory(entry.useServer, entry.recommended, entry.memoryMb);
    const range = sliderRange(entry.info, shown, entry.memoryMb);
    expect(range).toEqual(entry.range);
    expect(tickValues(range.top, range.min)).toEqual(entry.ticks);
  });

  it.each<[string, unknown, string]>([
    ['a whole number of gigabytes', 3072, '3'],
    ['half a gigabyte more', 4608, '4.5'],
    ['a size off the grid', 5000, '4.9'],
    ['zero', 0, '0'],
    ['a negative size', -1024, '0'],
    ['not a number', Number.NaN, '0'],
    ['a text', '4096', '0'],
  ])('size of %s', (_name, mb, text) => {
    expect(gigabytes(mb)).toBe(text);
  });

  it('the shown memory is the recommended one only while it is used and known', () => {
    expect(shownMemory(true, 6144, 4096)).toBe(6144);
    expect(shownMemory(true, 0, 4096)).toBe(4096);
    expect(shownMemory(false, 6144, 4096)).toBe(4096);
  });

  it('the filled share runs from the minimum to the top', () => {
    const range = { min: 1024, step: 512, top: 16384 };
    expect(filledShare(1024, range)).toBe(0);
    expect(filledShare(8704, range)).toBe(0.5);
    expect(filledShare(16384, range)).toBe(1);
  });
});

describe('working copy', () => {
  it('counts a change in any field, extra keys included, and none for an equal copy', () => {
    const held = { ...defaultSettings(), extra: { a: [1, 2] } };
    expect(settingsDiffer(held, { ...held, extra: { a: [1, 2] } })).toBe(false);
    expect(settingsDiffer(held, { ...held, memory_mb: 4608 })).toBe(true);
    expect(settingsDiffer(held, { ...held, extra: { a: [1, 3] } })).toBe(true);
    expect(settingsDiffer(held, { ...held, added: 1 })).toBe(true);
  });

  it('names a Java row by its major version, else by its version', () => {
    expect(javaRowVersion({ path: '/j', major: 21, version: '21.0.2' })).toBe('21');
    expect(javaRowVersion({ path: '/j', major: null, version: '1.8.0_392' })).toBe('1.8.0_392');
  });
});

// ---- the page ----

interface ScriptedCore extends CorePort {
  calls: Array<[string, unknown]>;
}

// A desktop core answering by command name; `fail` names the commands that fail.
function scriptedCore(answers: Record<string, unknown>, { desktop = true, fail = [] as string[] } = {}): ScriptedCore {
  const calls: Array<[string, unknown]> = [];
  return {
    calls,
    isDesktopShell: () => desktop,
    invoke: (async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (fail.includes(command) || !(command in answers)) throw new Error(`fallo de ${command}`);
      return answers[command];
    }) as CorePort['invoke'],
    listen: async () => () => {},
    appVersion: async () => '0.1.26',
  };
}

const MEMORY_16G = { total_mb: 16000, recommended_max_mb: 12000, min_mb: 1024, step_mb: 512 };
const JAVAS = [
  { path: '/usr/lib/jvm/java-17/bin/java', version: '17.0.9', major: 17, architecture: 'x64', source: 'system' },
  { path: '/opt/graalvm/bin/java', version: '21.0.1', major: 21, architecture: 'x64', source: 'system' },
];

function pageProps(overrides: Partial<SettingsPageProps> = {}): SettingsPageProps {
  const core = overrides.core ?? scriptedCore({ system_memory_info: MEMORY_16G, java_installations: JAVAS });
  return {
    settings: { ...defaultSettings(), extra_key: 'kept' },
    onSave: vi.fn(),
    updates: new UpdateController({ core, store: memoryStore(), log: () => {} }),
    signedIn: true,
    accountName: 'Arboleda',
    accountProfile: { id: '0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b', name: 'Arboleda' },
    accountProvider: 'microsoft',
    recommendedMemory: defaultLaunchMemory('quillon-rpg', 'light'),
    selectedInstanceUuid: 'quillon-rpg',
    core,
    ...overrides,
  };
}

const $ = <T extends Element = HTMLElement>(host: Element, selector: string) => host.querySelector(selector) as T;
const saveButton = (host: Element) => $<HTMLButtonElement>(host, 'button[type="submit"]');
const slider = (host: Element) => $<HTMLInputElement>(host, 'input[type="range"]');
const readout = (host: Element) => $(host, '[data-readout]').textContent;
const serverSwitch = (host: Element) => $<HTMLInputElement>(host, '.settings-memory input[type="checkbox"]');
const buttonNamed = (host: Element, text: string) => [...host.querySelectorAll('button')].find((button) => button.textContent === text) as HTMLButtonElement;

async function click(element: HTMLElement) {
  await act(async () => element.click());
}

// Sets a range input's value the way a drag does, so that React sees the change.
async function slide(input: HTMLInputElement, value: number) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, String(value));
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('settings page', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each<[string, string, string, string]>([
    ['a light edition', 'quillon-rpg', '3', 'El panel admin recomienda 3 GB para la instancia seleccionada.'],
    ['the cobble server light edition', 'quillon-cobble', '5', 'El panel admin recomienda 5 GB para la instancia seleccionada.'],
  ])('with server memory on %s: the readout, the hint and a disabled slider', async (_name, uuid, gb, hint) => {
    const view = await mount(<SettingsPage {...pageProps({ recommendedMemory: defaultLaunchMemory(uuid, 'light'), selectedInstanceUuid: uuid })} />);
    expect(readout(view.host)).toBe(gb);
    expect($(view.host, '[data-hint]').textContent).toBe(hint);
    expect(slider(view.host).disabled).toBe(true);
    expect(slider(view.host).value).toBe(String(Number(gb) * 1024));
    expect(view.host.textContent).toContain('Desmarca esta opción si quieres elegir una RAM local diferente.');
    expect(saveButton(view.host).disabled).toBe(true);
  });

  it('switching the server memory off shows the own value; back on restores the first reading and nothing is changed', async () => {
    const view = await mount(<SettingsPage {...pageProps()} />);
    expect(readout(view.host)).toBe('3');
    await click(serverSwitch(view.host));
    expect(readout(view.host)).toBe('4');
    expect(slider(view.host).disabled).toBe(false);
    expect(saveButton(view.host).disabled).toBe(false);
    expect(view.host.textContent).toContain('Memoria local asignada a Minecraft al iniciar una instancia.');
    await click(serverSwitch(view.host));
    expect(readout(view.host)).toBe('3');
    expect(saveButton(view.host).disabled).toBe(true);
  });

  it('without a recommended memory the hint says it applies later and the own value shows', async () => {
    const view = await mount(<SettingsPage {...pageProps({ recommendedMemory: 512 })} />);
    expect(readout(view.host)).toBe('4');
    expect($(view.host, '[data-hint]').textContent).toBe('Se aplicará automáticamente cuando la instancia publique una memoria recomendada.');
  });

  it("the slider's top and ticks follow the machine's memory from the core", async () => {
    const view = await mount(<SettingsPage {...pageProps()} />);
    expect(slider(view.host).max).toBe('16384');
    expect(slider(view.host).min).toBe('1024');
    expect(slider(view.host).step).toBe('512');
    expect([...view.host.querySelectorAll('.settings-memory__ticks span')].map((tick) => tick.textContent)).toEqual(['1 GB', '4 GB', '8 GB', '12 GB', '16 GB']);
    const small = scriptedCore({ system_memory_info: { total_mb: 4000, min_mb: 1024, step_mb: 512 }, java_installations: [] });
    const other = await mount(<SettingsPage {...pageProps({ core: small, settings: { ...defaultSettings(), use_server_memory: false } })} />);
    expect(slider(other.host).max).toBe('4096');
    expect([...other.host.querySelectorAll('.settings-memory__ticks span')].map((tick) => tick.textContent)).toEqual(['1 GB', '2 GB', '4 GB', '6 GB']);
  });

  it('moving the slider and saving hands the whole working copy over, with only the memory changed', async () => {
    const onSave = vi.fn();
    const props = pageProps({ onSave, settings: { ...defaultSettings(), use_server_memory: false, extra_key: 'kept' } });
    const view = await mount(<SettingsPage {...props} />);
    await slide(slider(view.host), 6144);
    expect(readout(view.host)).toBe('6');
    await click(saveButton(view.host));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0][0]).toEqual({ ...props.settings, memory_mb: 6144 });
  });

  it('choosing a Java row and then auto detection again leaves the page unchanged', async () => {
    const view = await mount(<SettingsPage {...pageProps()} />);
    const rows = [...view.host.querySelectorAll('.settings-java__row')];
    expect(rows.map((row) => row.textContent)).toEqual([
      'Auto detectar JavaRecomendado para la mayoría de los jugadores',
      'Java 17/usr/lib/jvm/java-17/bin/java',
      'Java 21/opt/graalvm/bin/java',
    ]);
    expect(rows.map((row) => row.getAttribute('aria-pressed'))).toEqual(['true', 'false', 'false']);
    await click(rows[2] as HTMLElement);
    expect(saveButton(view.host).disabled).toBe(false);
    expect([...view.host.querySelectorAll('.settings-java__row')].map((row) => row.getAttribute('aria-pressed'))).toEqual(['false', 'false', 'true']);
    await click(rows[0] as HTMLElement);
    expect(saveButton(view.host).disabled).toBe(true);
  });

  it('the Java list: searching, then the empty text; outside the shell the empty text and no request', async () => {
    let answer: (value: unknown) => void = () => {};
    const core = scriptedCore({ system_memory_info: MEMORY_16G });
    core.invoke = (async (command: string) => {
      core.calls.push([command, undefined]);
      if (command === 'java_installations') return new Promise<unknown>((resolve) => (answer = resolve));
      return MEMORY_16G;
    }) as CorePort['invoke'];
    const view = await mount(<SettingsPage {...pageProps({ core })} />);
    expect($(view.host, '.settings-java__status').textContent).toBe('Buscando instalaciones...');
    await act(async () => answer([]));
    expect($(view.host, '.settings-java__status').textContent).toBe('No se encontraron instalaciones locales. Se usará detección automática al iniciar.');

    const browser = scriptedCore({}, { desktop: false });
    const outside = await mount(<SettingsPage {...pageProps({ core: browser })} />);
    expect($(outside.host, '.settings-java__status').textContent).toBe('No se encontraron instalaciones locales. Se usará detección automática al iniciar.');
    expect(slider(outside.host).max).toBe('16384');
    expect(browser.calls).toEqual([]);
  });

  it('failed queries leave the defaults and an empty list', async () => {
    const core = scriptedCore({}, { fail: ['system_memory_info', 'java_installations'] });
    const view = await mount(<SettingsPage {...pageProps({ core })} />);
    expect(slider(view.host).max).toBe('16384');
    expect($(view.host, '.settings-java__status').textContent).toBe('No se encontraron instalaciones locales. Se usará detección automática al iniciar.');
  });

  it('each query is made once per showing, even when the page is mounted twice in development', async () => {
    const core = scriptedCore({ system_memory_info: MEMORY_16G, java_installations: JAVAS });
    const view = await mount(
      <StrictMode>
        <SettingsPage {...pageProps({ core })} />
      </StrictMode>,
    );
    expect(core.calls.map(([name]) => name).sort()).toEqual(['java_installations', 'system_memory_info']);
    expect(view.host.querySelectorAll('.settings-java__row')).toHaveLength(3);
    expect(slider(view.host).max).toBe('16384');
  });

  it.each<[string, ScriptedCore, string]>([
    ['outside the desktop shell', scriptedCore({}, { desktop: false }), 'Disponible dentro de la app de escritorio.'],
    ['when the folder opens', scriptedCore({ open_logs_folder: null }), 'Carpeta de logs abierta.'],
    ['when the folder cannot be opened', scriptedCore({}, { fail: ['open_logs_folder'] }), 'No se pudo abrir la carpeta de logs.'],
  ])('"Ver registros" %s', async (_name, core, feedback) => {
    const view = await mount(<SettingsPage {...pageProps({ core })} />);
    expect(view.host.querySelector('.settings-page__feedback')).toBeNull();
    await click(buttonNamed(view.host, 'Ver registros'));
    expect($(view.host, '.settings-page__feedback').textContent).toBe(feedback);
    expect(core.calls.filter(([name]) => name === 'open_logs_folder')).toHaveLength(core.isDesktopShell() ? 1 : 0);
  });

  it('"¡Guardado!" shows for 2,600 ms after a save, a new save restarts it, and the button is disabled again', async () => {
    vi.useFakeTimers();
    const props = pageProps({ settings: { ...defaultSettings(), use_server_memory: false } });
    const onSave = vi.fn();
    let view: Awaited<ReturnType<typeof mount>>;
    // The shell replaces the held settings with what was saved.
    const saveAndHold = (next: LauncherSettings) => {
      onSave(next);
      void view.rerender(<SettingsPage {...props} settings={next} onSave={saveAndHold} />);
    };
    view = await mount(<SettingsPage {...props} onSave={saveAndHold} />);
    await slide(slider(view.host), 5120);
    await click(saveButton(view.host));
    await act(async () => {});
    expect(saveButton(view.host).textContent).toBe('¡Guardado!');
    expect(saveButton(view.host).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(SAVED_FLASH_MS - 600));
    await slide(slider(view.host), 5632);
    await click(saveButton(view.host));
    await act(async () => vi.advanceTimersByTime(SAVED_FLASH_MS - 1));
    expect(saveButton(view.host).textContent).toBe('¡Guardado!');
    await act(async () => vi.advanceTimersByTime(1));
    expect(saveButton(view.host).textContent).toBe('Guardar cambios');
    expect(onSave.mock.calls.map(([saved]) => saved.memory_mb)).toEqual([5120, 5632]);
  });

  it('submitting the form saves; an unchanged form saves nothing', async () => {
    const onSave = vi.fn();
    const view = await mount(<SettingsPage {...pageProps({ onSave })} />);
    const form = $<HTMLFormElement>(view.host, 'form');
    await act(async () => form.requestSubmit());
    expect(onSave).not.toHaveBeenCalled();
    await act(async () => {
      const select = $<HTMLSelectElement>(view.host, 'select');
      select.value = 'en';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(async () => form.requestSubmit());
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0][0].language).toBe('en');
  });

  describe('social switches', () => {
    const held: SocialSettings = { share_instance_name: true, notifications_enabled: false, chat_sounds_enabled: true };

    it('are hidden without social features', async () => {
      const view = await mount(<SettingsPage {...pageProps()} />);
      expect(view.host.querySelector('[data-switch]')).toBeNull();
      expect(view.host.textContent).not.toContain('Compartir instancia actual');
    });

    it('one switch alone enables saving; the save sends the unchanged settings and the changed switches', async () => {
      const onSave = vi.fn();
      const saveSocial = vi.fn(async () => {});
      const props = pageProps({ onSave, social: { settings: held, save: saveSocial } });
      const view = await mount(<SettingsPage {...props} />);
      const switches = [...view.host.querySelectorAll<HTMLInputElement>('[data-switch]')];
      expect(switches.map((box) => [box.dataset.switch, box.checked])).toEqual([
        ['share_instance_name', true],
        ['notifications_enabled', false],
        ['chat_sounds_enabled', true],
      ]);
      expect(saveButton(view.host).disabled).toBe(true);
      await click(switches[2]);
      expect(saveButton(view.host).disabled).toBe(false);
      await click(saveButton(view.host));
      expect(onSave).toHaveBeenCalledWith(props.settings);
      expect(onSave.mock.calls[0][0]).not.toBe(props.settings);
      expect(saveSocial).toHaveBeenCalledWith({ ...held, chat_sounds_enabled: false });
    });

    it('start all on when none are held, and start over when the held ones change', async () => {
      const props = pageProps({ social: { settings: null, save: vi.fn() } });
      const view = await mount(<SettingsPage {...props} />);
      expect([...view.host.querySelectorAll<HTMLInputElement>('[data-switch]')].map((box) => box.checked)).toEqual([true, true, true]);
      await click(view.host.querySelector<HTMLInputElement>('[data-switch="share_instance_name"]')!);
      await view.rerender(<SettingsPage {...props} social={{ settings: held, save: vi.fn() }} />);
      expect([...view.host.querySelectorAll<HTMLInputElement>('[data-switch]')].map((box) => box.checked)).toEqual([true, false, true]);
      expect(saveButton(view.host).disabled).toBe(true);
    });

    it('a failing social save is written to the console and leaves the page usable', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const view = await mount(<SettingsPage {...pageProps({ social: { settings: held, save: async () => Promise.reject(new Error('sin red')) } })} />);
      await click(view.host.querySelector<HTMLInputElement>('[data-switch="share_instance_name"]')!);
      await click(saveButton(view.host));
      await act(async () => {});
      expect(error.mock.calls.some((call) => call.join(' ').includes('sin red'))).toBe(true);
    });
  });

  it.each<[string, Partial<SettingsPageProps>, string, string, string]>([
    ['a Microsoft account', { accountProvider: 'microsoft' }, 'Arboleda', 'Cuenta Microsoft · Minecraft Java', 'Conectado'],
    ['a Discord account', { accountProvider: 'discord' }, 'Arboleda', 'Cuenta Discord · Minecraft Java', 'Conectado'],
    ['no account', { signedIn: false, accountName: undefined, accountProfile: null }, 'No conectado', 'Inicia sesión desde el botón de cuenta', 'Sin sesión'],
  ])('the account card for %s', async (_name, overrides, name, line, pill) => {
    const view = await mount(<SettingsPage {...pageProps(overrides)} />);
    expect($(view.host, '.settings-account__name').textContent).toBe(name);
    expect($(view.host, '.settings-account__line').textContent).toBe(line);
    expect($(view.host, '.settings-pill').textContent).toBe(pill);
  });

  it('shows the version and the Java path held by the settings as chosen', async () => {
    const core = scriptedCore({ system_memory_info: MEMORY_16G, java_installations: JAVAS });
    const view = await mount(<SettingsPage {...pageProps({ core, settings: { ...defaultSettings(), java_path: JAVAS[0].path } })} />);
    await act(async () => {});
    expect($(view.host, '.update-check__version').textContent).toBe('Versión dev');
    expect([...view.host.querySelectorAll('.settings-java__row')].map((row) => row.getAttribute('aria-pressed'))).toEqual(['false', 'true', 'false']);
  });
});
