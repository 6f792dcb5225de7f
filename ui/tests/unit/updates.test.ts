import { describe, expect, it } from 'vitest';
import { UpdateController, type UpdateTimers } from '../../src/updates/controller';
import {
  type UpdateProgress,
  noticeTitle,
  progressCaption,
  progressPercent,
  releaseNoteItems,
  progressCaptionPieces,
  updateScreenText,
  versionLine,
  versionTextPieces,
} from '../../src/updates/model';
import { EN } from '../../src/i18n/en';
import { FR } from '../../src/i18n/fr';
import type { CorePort } from '../../src/storage/corePort';
import { type KeyValueStore, memoryStore } from '../../src/storage/store';

const MB = 1_048_576;

describe('progress caption and bar', () => {
  it.each<[UpdateProgress, number | undefined, string]>([
    [{ stage: 'downloading', downloaded: 5 * MB, total: 20 * MB }, 25, '5.0 MB de 20.0 MB (25%)'],
    [{ stage: 'downloading', downloaded: 1_572_864, total: 3 * MB }, 50, '1.5 MB de 3.0 MB (50%)'],
    [{ stage: 'downloading', downloaded: 2 * MB, total: 3 * MB }, 67, '2.0 MB de 3.0 MB (67%)'],
    // a server that sends more than it announced never shows more than 100
    [{ stage: 'downloading', downloaded: 4 * MB, total: 3 * MB }, 100, '4.0 MB de 3.0 MB (100%)'],
    [{ stage: 'downloading', downloaded: 7 * MB, total: null }, undefined, '7.0 MB descargados'],
    [{ stage: 'downloading', downloaded: 123_456, total: 0 }, undefined, '0.1 MB descargados'],
    [{ stage: 'installing', downloaded: 0, total: null }, 100, 'Instalando...'],
  ])('%j', (progress, percent, caption) => {
    expect(progressPercent(progress)).toBe(percent);
    expect(progressCaption(progress)).toBe(caption);
  });

  it('no progress yet gives no percentage', () => {
    expect(progressPercent(null)).toBeUndefined();
  });
});

describe('texts', () => {
  it.each([
    ['- Nuevo chat\n\n* Menos memoria', ['Nuevo chat', 'Menos memoria']],
    ['', ['Mejoras y correcciones.']],
    [null, ['Mejoras y correcciones.']],
    ['•Arreglos\r\n  \r\nTienda nueva  ', ['Arreglos', 'Tienda nueva']],
    ['-- doble guion', ['- doble guion']],
  ])('release notes %j', (notes, items) => {
    expect(releaseNoteItems(notes)).toEqual(items);
  });

  it('screen text, notice title and version line', () => {
    expect(updateScreenText('', null)).toBe('Buscando la actualizacion...');
    expect(updateScreenText('', { available: true, version: '0.2.0' })).toBe('Descargando la version 0.2.0...');
    expect(updateScreenText('Algo', { available: true, version: '0.2.0' })).toBe('Algo');
    expect(noticeTitle('0.2.0')).toBe('Hay una versión nueva del launcher (0.2.0).');
    expect(noticeTitle(null)).toBe('Hay una versión nueva del launcher.');
    expect(versionLine('')).toBe('Versión dev');
    expect(versionLine('0.1.26')).toBe('Versión 0.1.26');
  });

  // Each fixed piece is a text node of its own, which both tables translate.
  it.each([
    ['Descargando la version 0.2.0...', ['Descargando la version ', '0.2.0', '...']],
    ['¡Launcher actualizado a la versión 0.2.0!', ['¡Launcher actualizado a la versión ', '0.2.0', '!']],
    ['Hay una versión nueva del launcher (0.2.0).', ['Hay una versión nueva del launcher (', '0.2.0', ').']],
    ['Hay una versión nueva del launcher.', ['Hay una versión nueva del launcher.']],
    // a start and an end with nothing between them is no version
    ['Descargando la version ...', ['Descargando la version ...']],
    ['Buscando la actualizacion...', ['Buscando la actualizacion...']],
  ])('%j is drawn as %j', (text, pieces) => {
    expect(versionTextPieces(text)).toEqual(pieces);
    if (pieces.length === 3) for (const table of [EN, FR]) expect(table[pieces[0]]).toBeTruthy();
  });

  it('the caption keeps its words apart from the sizes', () => {
    const pieces = progressCaptionPieces({ stage: 'downloading', downloaded: MB, total: 2 * MB });
    expect(pieces).toEqual(['1.0 MB', ' de ', '2.0 MB (50%)']);
    expect([EN[pieces[1]], FR[pieces[1]]]).toEqual([' of ', ' sur ']);
    expect(progressCaptionPieces({ stage: 'downloading', downloaded: MB, total: null })).toEqual(['1.0 MB', ' descargados']);
  });
});

// ---- the controller against a scripted core ----

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class FakeCore implements CorePort {
  desktop = true;
  version: string | Error = '0.1.26';
  calls: Array<{ command: string; args: Record<string, unknown> | undefined; reply: Deferred<unknown> }> = [];
  progressHandler: ((payload: UpdateProgress) => void) | null = null;
  unsubscribed = 0;

  isDesktopShell() {
    return this.desktop;
  }
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    const reply = deferred<unknown>();
    this.calls.push({ command, args, reply });
    return reply.promise as Promise<T>;
  }
  async listen<T>(_event: string, handler: (payload: T) => void) {
    this.progressHandler = handler as unknown as (payload: UpdateProgress) => void;
    return () => {
      this.unsubscribed += 1;
    };
  }
  async appVersion() {
    if (this.version instanceof Error) throw this.version;
    return this.version;
  }
  pending(command: string) {
    return this.calls.filter((call) => call.command === command);
  }
  last(command: string) {
    const list = this.pending(command);
    return list[list.length - 1];
  }
}

class FakeTimers implements UpdateTimers {
  intervals = new Map<number, () => void>();
  timeouts = new Map<number, { callback: () => void; ms: number }>();
  private next = 1;
  setInterval(callback: () => void) {
    const id = this.next++;
    this.intervals.set(id, callback);
    return id;
  }
  clearInterval(handle: unknown) {
    this.intervals.delete(handle as number);
  }
  setTimeout(callback: () => void, ms: number) {
    const id = this.next++;
    this.timeouts.set(id, { callback, ms });
    return id;
  }
  clearTimeout(handle: unknown) {
    this.timeouts.delete(handle as number);
  }
  tickIntervals() {
    [...this.intervals.values()].forEach((callback) => callback());
  }
  runTimeouts() {
    const all = [...this.timeouts.entries()];
    this.timeouts.clear();
    all.forEach(([, entry]) => entry.callback());
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(options: { auto_update?: boolean; backend_url?: string; store?: KeyValueStore } = {}) {
  const core = new FakeCore();
  const timers = new FakeTimers();
  const store = options.store ?? memoryStore();
  const logs: unknown[][] = [];
  const controller = new UpdateController({ core, timers, store, log: (...line) => logs.push(line) });
  const settings = { auto_update: options.auto_update ?? true, backend_url: options.backend_url ?? ' https://api.example.test ' };
  return { core, timers, store, logs, controller, settings };
}

describe('update controller', () => {
  it('an update found at start installs at once and shows the progress', async () => {
    const { core, controller, settings, store } = setup();
    controller.start(settings);
    expect(controller.state.stage).toBe('checking');
    const check = core.last('check_launcher_update');
    expect(check.args).toEqual({ backendUrl: 'https://api.example.test' });
    check.reply.resolve({ available: true, current_version: '0.1.26', version: '0.2.0', date: null, notes: '- Nuevo' });
    await flush();
    expect(controller.state.stage).toBe('installing');
    expect(controller.state.message).toBe('Descargando la version 0.2.0...');
    expect(JSON.parse(store.getItem('quillon.just_updated')!)).toEqual({ version: '0.2.0', notes: '- Nuevo' });
    expect(core.last('install_launcher_update').args).toEqual({ backendUrl: 'https://api.example.test' });

    core.progressHandler!({ stage: 'downloading', downloaded: MB, total: null });
    expect(controller.state.progress).toEqual({ stage: 'downloading', downloaded: MB, total: null });
    core.progressHandler!({ stage: 'installing', downloaded: 0, total: null });
    expect(controller.state.message).toBe('Instalando la actualizacion. El launcher se cerrara y volvera a abrir solo.');

    // a later check (manual, periodic or a settings change) never starts a second install
    controller.configure({ ...settings, backend_url: 'https://other.example.test' });
    core.last('check_launcher_update').reply.resolve({ available: true, version: '0.2.0' });
    await flush();
    expect(core.pending('install_launcher_update')).toHaveLength(1);
    expect(controller.state.stage).toBe('installing');

    core.last('install_launcher_update').reply.resolve(null);
    await flush();
    expect(controller.state.message).toBe('Actualizacion instalada. Reiniciando el launcher...');
  });

  it('an install failure shows the error stage; retry keeps the screen and installs again', async () => {
    const { core, controller, settings, logs } = setup({ backend_url: '   ' });
    controller.start(settings);
    expect(core.last('check_launcher_update').args).toEqual({});
    core.last('check_launcher_update').reply.resolve({ available: true, version: null, notes: null });
    await flush();
    expect(controller.state.message).toBe('Descargando la actualizacion...');
    core.progressHandler!({ stage: 'downloading', downloaded: 10, total: 100 });
    core.last('install_launcher_update').reply.reject(
      'No se pudo instalar la actualizacion: la firma del instalador no es valida (descarga rechazada por seguridad). (bad signature)  ',
    );
    await flush();
    expect(controller.state.stage).toBe('error');
    expect(controller.state.progress).toBeNull();
    expect(controller.state.message).toBe(
      'No se pudo instalar la actualizacion: la firma del instalador no es valida (descarga rechazada por seguridad). (bad signature)',
    );
    expect(logs[0][0]).toBe('[Quillon Launcher] install_launcher_update:');

    controller.retry();
    expect(controller.state.stage).toBe('installing');
    expect(controller.state.message).toBe('');
    // the retried check fails: back to the error stage with the check's text
    core.last('check_launcher_update').reply.reject(new Error(''));
    await flush();
    expect(controller.state.stage).toBe('error');
    expect(controller.state.message).toBe('No se pudo instalar la actualizacion.');

    controller.retry();
    core.last('check_launcher_update').reply.resolve({ available: true, version: '0.2.1' });
    await flush();
    expect(core.pending('install_launcher_update')).toHaveLength(2);
    controller.continueWithoutUpdate();
    expect(controller.state).toMatchObject({ stage: 'idle', message: '' });
  });

  it('a failed or empty check at start returns to idle quietly', async () => {
    const { core, controller, settings, logs } = setup();
    controller.start(settings);
    core.last('check_launcher_update').reply.reject('No se pudo buscar la actualizacion: no hay conexion con el servidor de actualizaciones. (x)');
    await flush();
    expect(controller.state.stage).toBe('idle');
    expect(logs[0][0]).toBe('[Quillon Launcher] check_launcher_update:');
    controller.updateNow();
    core.last('check_launcher_update').reply.resolve({ available: false, current_version: '0.1.26', version: null });
    await flush();
    expect(controller.state).toMatchObject({ stage: 'idle', found: null });
    expect(core.pending('install_launcher_update')).toHaveLength(0);
  });

  it('a reply to a superseded check is ignored', async () => {
    const { core, controller, settings } = setup();
    controller.start(settings);
    const first = core.last('check_launcher_update');
    controller.configure({ ...settings, backend_url: 'https://b.example.test' });
    const second = core.last('check_launcher_update');
    expect(second).not.toBe(first);
    first.reply.resolve({ available: true, version: '9.9.9' });
    await flush();
    expect(core.pending('install_launcher_update')).toHaveLength(0);
    second.reply.resolve({ available: false });
    await flush();
    expect(controller.state.stage).toBe('idle');
  });

  it('the periodic check only announces; "Más tarde" hides until the next find', async () => {
    const { core, controller, settings, timers } = setup();
    controller.start(settings);
    core.last('check_launcher_update').reply.resolve({ available: false });
    await flush();
    expect(timers.intervals.size).toBe(1);
    timers.tickIntervals();
    core.last('check_launcher_update').reply.resolve({ available: true, version: '0.3.0' });
    await flush();
    expect(controller.state.announcement?.version).toBe('0.3.0');
    expect(controller.state.stage).toBe('idle');
    expect(core.pending('install_launcher_update')).toHaveLength(0);
    controller.dismissAnnouncement();
    expect(controller.state.announcement).toBeNull();
    timers.tickIntervals();
    core.last('check_launcher_update').reply.reject('sin red');
    await flush();
    expect(controller.state.announcement).toBeNull();
    expect(controller.state.stage).toBe('idle');
    timers.tickIntervals();
    core.last('check_launcher_update').reply.resolve({ available: true, version: '0.3.0' });
    await flush();
    expect(controller.state.announcement?.version).toBe('0.3.0');
  });

  it('with auto_update off nothing is checked, and a manual find installs nothing', async () => {
    const { core, controller, timers } = setup({ auto_update: false });
    controller.start({ auto_update: false, backend_url: '' });
    expect(core.calls).toHaveLength(0);
    expect(timers.intervals.size).toBe(0);
    const manual = controller.onCheckUpdates();
    expect(controller.state.manualNote).toBe('Buscando...');
    core.last('check_launcher_update').reply.resolve({ available: true, version: '0.2.0' });
    await manual;
    expect(controller.state.manualNote).toBe('');
    expect(core.pending('check_launcher_update')).toHaveLength(1);
    expect(core.pending('install_launcher_update')).toHaveLength(0);
  });

  it('manual check notes and their clearing times', async () => {
    const { core, controller, settings, timers } = setup();
    controller.start(settings);
    core.last('check_launcher_update').reply.resolve({ available: false });
    await flush();
    let manual = controller.onCheckUpdates();
    core.last('check_launcher_update').reply.resolve({ available: false });
    await manual;
    expect(controller.state.manualNote).toBe('Ya tienes la última versión');
    expect([...timers.timeouts.values()].map((entry) => entry.ms)).toEqual([5000]);
    timers.runTimeouts();
    expect(controller.state.manualNote).toBe('');
    manual = controller.onCheckUpdates();
    core.last('check_launcher_update').reply.reject('offline');
    await manual;
    expect(controller.state.manualNote).toBe('No se pudo comprobar. Revisa tu internet.');
    expect([...timers.timeouts.values()].map((entry) => entry.ms)).toEqual([6000]);
  });

  it('outside the shell nothing happens at all', async () => {
    const { core, controller, settings } = setup();
    core.desktop = false;
    controller.start(settings);
    await controller.onCheckUpdates();
    expect(core.calls).toHaveLength(0);
    expect(controller.state.stage).toBe('idle');
    expect(controller.state.manualNote).toBe('');
  });

  it.each([
    ['the running version', '{"version":"0.2.0","notes":"- a"}', { version: '0.2.0', notes: '- a' }],
    ['the running version without notes', '{"version":"0.2.0"}', { version: '0.2.0', notes: '' }],
    ['another version', '{"version":"0.1.26","notes":"- a"}', null],
    ['an empty version', '{"version":"","notes":"- a"}', null],
    ['garbage', '{', null],
  ])('just-updated marker of %s', async (_name, marker, expected) => {
    const store = memoryStore();
    store.setItem('quillon.just_updated', marker);
    const { core, controller, settings } = setup({ store });
    core.version = '0.2.0';
    controller.start(settings);
    await flush();
    expect(controller.state.appVersion).toBe('0.2.0');
    expect(controller.state.justUpdated).toEqual(expected);
    expect(store.getItem('quillon.just_updated')).toBeNull();
    if (expected) {
      controller.dismissJustUpdated();
      expect(controller.state.justUpdated).toBeNull();
    }
  });

  it('an unreadable version leaves the marker alone', async () => {
    const store = memoryStore();
    store.setItem('quillon.just_updated', JSON.stringify({ version: '0.2.0', notes: '' }));
    const { core, controller, settings } = setup({ store });
    core.version = new Error('no version');
    controller.start(settings);
    await flush();
    expect(controller.state.appVersion).toBe('');
    expect(controller.state.justUpdated).toBeNull();
    expect(store.getItem('quillon.just_updated')).not.toBeNull();
  });

  it('a progress subscription completing after disposal is cancelled at once', async () => {
    const { core, controller, settings, timers } = setup();
    controller.start(settings);
    controller.dispose();
    await flush();
    expect(core.unsubscribed).toBe(1);
    expect(timers.intervals.size).toBe(0);
  });

  it('a controller started again after disposal (a view mounted twice) listens once and checks again', async () => {
    const { core, controller, settings } = setup();
    const handlers: Array<(payload: UpdateProgress) => void> = [];
    core.listen = async <T,>(_event: string, handler: (payload: T) => void) => {
      handlers.push(handler as unknown as (payload: UpdateProgress) => void);
      return () => {
        core.unsubscribed += 1;
      };
    };
    controller.start(settings);
    controller.dispose();
    controller.start(settings);
    await flush();
    expect(core.unsubscribed).toBe(1);
    expect(core.pending('check_launcher_update')).toHaveLength(2);
    // the first check was superseded; only the second decides
    core.pending('check_launcher_update')[0].reply.resolve({ available: true, version: '0.2.0' });
    await flush();
    expect(core.pending('install_launcher_update')).toHaveLength(0);
    core.pending('check_launcher_update')[1].reply.resolve({ available: true, version: '0.2.0' });
    await flush();
    expect(core.pending('install_launcher_update')).toHaveLength(1);
    handlers[0]({ stage: 'downloading', downloaded: 1, total: 2 });
    expect(controller.state.progress).toBeNull();
    handlers[1]({ stage: 'downloading', downloaded: 1, total: 2 });
    expect(controller.state.progress).toEqual({ stage: 'downloading', downloaded: 1, total: 2 });
  });

  // The core's own failure texts of the install command reach the screen unchanged (only trimmed).
  it.each([
    'Ya tienes la ultima version del launcher.',
    'No se pudo instalar la actualizacion: no hay conexion con el servidor de actualizaciones. (error sending request)',
    'No se pudo instalar la actualizacion: la firma del instalador no es valida (descarga rechazada por seguridad). (signature mismatch)',
    'No se pudo instalar la actualizacion: no se pudo escribir o ejecutar el instalador en este equipo. (permission denied)',
    'No se pudo configurar la actualizacion: la direccion de actualizaciones no usa https. (http://x)',
    'No se pudo buscar la actualizacion: no se encontro informacion de la version nueva. (404)',
    'Direccion de actualizaciones invalida: relative URL without a base',
  ])('install failure %j is shown as the core wrote it', async (text) => {
    const { core, controller, settings } = setup();
    controller.start(settings);
    core.last('check_launcher_update').reply.resolve({ available: true, version: '0.2.0' });
    await flush();
    core.last('install_launcher_update').reply.reject(new Error(`  ${text}\n`));
    await flush();
    expect(controller.state.stage).toBe('error');
    expect(controller.state.message).toBe(text);
  });
});
