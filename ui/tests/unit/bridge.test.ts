import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  appVersion,
  invokeCommand,
  invokeCommandOr,
  isDesktopShell,
  listen,
  logError,
  openExternal,
  opensExternally,
  startWindowDrag,
  updateDiscordPresence,
  type LinkClick,
  type ShellBridge,
} from '../../src/bridge/core';

interface Recorded {
  invoked: Array<[string, unknown]>;
  called: Array<[string, unknown]>;
}

function fakeShell(answers: {
  invoke?: (command: string, args: unknown) => Promise<unknown>;
  call?: (operation: string, args: unknown) => Promise<unknown>;
} = {}): { shell: ShellBridge; recorded: Recorded } {
  const recorded: Recorded = { invoked: [], called: [] };
  const shell: ShellBridge = {
    kind: 'fake',
    invoke: (command, args) => {
      recorded.invoked.push([command, args]);
      return answers.invoke ? answers.invoke(command, args) : Promise.resolve(null);
    },
    call: (operation, args) => {
      recorded.called.push([operation, args]);
      return answers.call ? answers.call(operation, args) : Promise.resolve(null);
    },
    listen: () => () => {},
  };
  return { shell, recorded };
}

let opened: Array<[string, string, string]>;

beforeEach(() => {
  opened = [];
  (globalThis as any).window = {
    open: (url: string, target: string, features: string) => {
      opened.push([url, target, features]);
      return null;
    },
  };
});

afterEach(() => {
  delete (globalThis as any).window;
  vi.restoreAllMocks();
});

const install = (shell: ShellBridge) => {
  (globalThis as any).window.__QUILLON_SHELL__ = shell;
};

describe('outside the desktop shell', () => {
  it('fails commands at once, naming the command, and sends nothing', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeCommand('instances', { backendUrl: null })).rejects.toThrow(/instances.*navegador/);
    await expect(invokeCommandOr('logout', undefined, () => 'fallback')).resolves.toBe('fallback');
    await expect(appVersion()).rejects.toThrow();
  });

  it('opens links in a new context without opener or referrer; window operations do nothing', async () => {
    await openExternal('  https://ferncastwood.com/descargas  ');
    expect(opened).toEqual([['https://ferncastwood.com/descargas', '_blank', 'noopener,noreferrer']]);
    await expect(startWindowDrag()).resolves.toBeUndefined();
    expect(listen('minecraft-exited', () => {})).toBeTypeOf('function');
  });
});

describe('inside the desktop shell', () => {
  it('is seen at each call, never cached', () => {
    expect(isDesktopShell()).toBe(false);
    install(fakeShell().shell);
    expect(isDesktopShell()).toBe(true);
    delete (globalThis as any).window.__QUILLON_SHELL__;
    expect(isDesktopShell()).toBe(false);
  });

  it('passes the name and the argument object unchanged and yields the reply or the failure text', async () => {
    const { shell, recorded } = fakeShell({
      invoke: (command) =>
        command === 'fails' ? Promise.reject(new Error('Ya hay una instancia descargándose.')) : Promise.resolve({ pid: 7 }),
    });
    install(shell);
    const args = { instanceUuid: 'quillon-rpg', profileId: null };
    await expect(invokeCommand('launch_instance', args)).resolves.toEqual({ pid: 7 });
    expect(recorded.invoked[0][0]).toBe('launch_instance');
    expect(recorded.invoked[0][1]).toBe(args);
    await expect(invokeCommand('fails', {})).rejects.toThrow('Ya hay una instancia descargándose.');
    await expect(invokeCommandOr('fails', {}, () => 42)).resolves.toBe(42);
  });

  it('starts a window drag only when the window is not maximized', async () => {
    for (const maximized of [true, false]) {
      const { shell, recorded } = fakeShell({
        call: (operation) => Promise.resolve(operation === 'window:is_maximized' ? maximized : null),
      });
      install(shell);
      await startWindowDrag();
      expect(recorded.called.map(([operation]) => operation)).toEqual(
        maximized ? ['window:is_maximized'] : ['window:is_maximized', 'window:start_dragging'],
      );
    }
  });

  it('opens links through the core and falls back to a new context when the core refuses', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { shell, recorded } = fakeShell({ invoke: () => Promise.reject(new Error('URL invalida')) });
    install(shell);
    await openExternal('   ');
    expect(recorded.invoked).toEqual([]);
    await openExternal(' https://tienda.example/x ');
    expect(recorded.invoked).toEqual([['open_external_url', { url: 'https://tienda.example/x' }]]);
    expect(opened).toEqual([['https://tienda.example/x', '_blank', 'noopener,noreferrer']]);
    expect(console.warn).toHaveBeenCalledOnce();
  });

  it('maps the presence states to their commands with the agreed arguments', async () => {
    const { shell, recorded } = fakeShell({ invoke: () => Promise.reject(new Error('sin discord')) });
    install(shell);
    updateDiscordPresence('downloading', '', null);
    updateDiscordPresence('playing', 'RPG Quillon', { id: 'abc', name: 'Steve' });
    updateDiscordPresence('launcher', 'ignored', { id: 'abc', name: 'Steve' });
    await Promise.resolve();
    expect(recorded.invoked).toEqual([
      ['discord_set_downloading', { instanceName: 'instancia', profileName: null, profileId: null }],
      ['discord_set_playing', { instanceName: 'RPG Quillon', profileName: 'Steve', profileId: 'abc' }],
      ['discord_set_launcher', undefined],
    ]);
  });

  it('reads the version from the shell', async () => {
    const { shell, recorded } = fakeShell({ call: () => Promise.resolve('0.1.26') });
    install(shell);
    await expect(appVersion()).resolves.toBe('0.1.26');
    expect(recorded.called).toEqual([['app:version', undefined]]);
  });
});

describe('logError', () => {
  it('writes one console line with the prefix and context, and nothing for blank text', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    logError('launch_instance', '   ');
    expect(error).not.toHaveBeenCalled();
    logError('launch_instance', 'falló');
    expect(error).toHaveBeenCalledWith('[Quillon Launcher] launch_instance:', 'falló');
  });
});

describe('link interception rule', () => {
  const base: LinkClick = {
    defaultPrevented: false,
    button: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    href: 'https://ferncastwood.com/',
    target: '_blank',
  };
  const rows: Array<[string, Partial<LinkClick>, boolean]> = [
    ['_blank https link', {}, true],
    ['_blank http link', { href: 'http://a.example/' }, true],
    ['_blank mailto link', { href: 'mailto:soporte@ferncastwood.com' }, true],
    ['_blank tel link', { href: 'tel:+51999' }, true],
    ['same-context link with Ctrl', { target: '', ctrlKey: true }, true],
    ['same-context link with Shift', { target: null, shiftKey: true }, true],
    ['same-context link, no modifier', { target: '' }, false],
    ['_blank link with Alt', { altKey: true }, false],
    ['_blank link with Meta', { metaKey: true }, false],
    ['middle button', { button: 1 }, false],
    ['cancelled by the page', { defaultPrevented: true }, false],
    ['_blank link to another scheme', { href: 'quillon://localhost/index.html' }, false],
    ['_blank file link', { href: 'file:///etc/passwd' }, false],
    ['no link', { href: null }, false],
  ];
  it.each(rows)('%s', (_name, change, expected) => {
    expect(opensExternally({ ...base, ...change })).toBe(expected);
  });
});
