// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StrictMode } from 'react';
import { JustUpdatedDialog, UpdateCheck, UpdateNotice, UpdateScreen, useUpdateController } from '../../src/updates/UpdateViews';
import { UpdateController } from '../../src/updates/controller';
import type { CorePort } from '../../src/storage/corePort';
import { memoryStore } from '../../src/storage/store';
import type { UpdateState } from '../../src/updates/controller';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;

function render(node: React.ReactNode): HTMLElement {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

const base: UpdateState = {
  stage: 'installing',
  message: '',
  progress: null,
  found: { available: true, version: '0.2.0' },
  announcement: null,
  justUpdated: null,
  appVersion: '0.1.26',
  manualNote: '',
  retryCount: 0,
};

describe('update views', () => {
  it('installing with a known size shows the bar and caption as a polite status', () => {
    const view = render(
      <UpdateScreen state={{ ...base, progress: { stage: 'downloading', downloaded: 1_048_576, total: 4_194_304 } }} onRetry={() => {}} onContinue={() => {}} />,
    );
    expect(view.querySelector('[role="status"]')).not.toBeNull();
    expect(view.querySelector('h1')!.textContent).toBe('Actualizando Quillon Launcher');
    expect(view.querySelector('.update-screen__text')!.textContent).toBe('Descargando la version 0.2.0...');
    const bar = view.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute('aria-label')).toBe('Progreso de la actualizacion');
    expect(bar.getAttribute('aria-valuenow')).toBe('25');
    expect(view.querySelector('.update-screen__caption')!.textContent).toBe('1.0 MB de 4.0 MB (25%)');
  });

  it('an unknown size shows a 35 % indeterminate band', () => {
    const view = render(
      <UpdateScreen state={{ ...base, progress: { stage: 'downloading', downloaded: 0, total: 0 } }} onRetry={() => {}} onContinue={() => {}} />,
    );
    const fill = view.querySelector<HTMLElement>('.update-screen__fill')!;
    expect(fill.classList.contains('update-screen__fill--indeterminate')).toBe(true);
    expect(fill.style.width).toBe('35%');
    expect(view.querySelector('[role="progressbar"]')!.hasAttribute('aria-valuenow')).toBe(false);
    expect(view.querySelector('.update-screen__caption')!.textContent).toBe('0.0 MB descargados');
  });

  it('the error stage is an alert with the core text shown as text, and both actions', () => {
    const onRetry = vi.fn();
    const onContinue = vi.fn();
    const hostile = '<img src=x onerror="alert(1)"> falló';
    const view = render(
      <UpdateScreen state={{ ...base, stage: 'error', message: hostile, progress: { stage: 'downloading', downloaded: 5, total: 10 } }} onRetry={onRetry} onContinue={onContinue} />,
    );
    expect(view.querySelector('[role="alert"]')).not.toBeNull();
    expect(view.querySelector('h1')!.textContent).toBe('No se pudo actualizar');
    expect(view.querySelector('.update-screen__text')!.textContent).toBe(hostile);
    expect(view.querySelector('img')).toBeNull();
    expect(view.querySelector('[role="progressbar"]')).toBeNull();
    const [retry, cont] = Array.from(view.querySelectorAll('button'));
    expect([retry.textContent, cont.textContent]).toEqual(['Reintentar', 'Seguir sin actualizar']);
    act(() => retry.click());
    act(() => cont.click());
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(onContinue).toHaveBeenCalledTimes(1);
  });

  it('the just-updated dialog lists the notes as text', () => {
    const onClose = vi.fn();
    const view = render(<JustUpdatedDialog version="0.2.0" notes={'- <b>Chat</b>\n\n* Tienda'} onClose={onClose} />);
    expect(view.querySelector('[role="dialog"]')!.getAttribute('aria-modal')).toBe('true');
    expect(view.querySelector('h2')!.textContent).toBe('¡Launcher actualizado a la versión 0.2.0!');
    expect(Array.from(view.querySelectorAll('li')).map((li) => li.textContent)).toEqual(['<b>Chat</b>', 'Tienda']);
    expect(view.querySelector('b')).toBeNull();
    act(() => view.querySelector('button')!.click());
    expect(onClose).toHaveBeenCalled();
  });

  it('the notice names the version and offers both actions', () => {
    const onUpdateNow = vi.fn();
    const onLater = vi.fn();
    const view = render(<UpdateNotice version="0.3.0" onUpdateNow={onUpdateNow} onLater={onLater} />);
    expect(view.querySelector('[role="status"] p')!.textContent).toBe('Hay una versión nueva del launcher (0.3.0).');
    const [now, later] = Array.from(view.querySelectorAll('button'));
    act(() => now.click());
    act(() => later.click());
    expect(onUpdateNow).toHaveBeenCalledTimes(1);
    expect(onLater).toHaveBeenCalledTimes(1);
  });

  it('the settings row shows the version and the manual check note', async () => {
    let answer: (value: unknown) => void = () => {};
    const core: CorePort = {
      isDesktopShell: () => true,
      invoke: (() => new Promise<unknown>((resolve) => (answer = resolve))) as CorePort['invoke'],
      listen: async () => () => {},
      appVersion: async () => '0.1.26',
    };
    const controller = new UpdateController({ core, store: memoryStore(), log: () => {} });
    const view = render(<UpdateCheck controller={controller} />);
    expect(view.querySelector('.update-check__version')!.textContent).toBe('Versión dev');
    await act(async () => {
      view.querySelector('button')!.click();
    });
    expect(view.querySelector('.update-check__note')!.textContent).toBe('Buscando...');
    await act(async () => answer({ available: false }));
    expect(view.querySelector('.update-check__note')!.textContent).toBe('Ya tienes la última versión');
  });

  it('the hook starts one cycle per mount even under StrictMode and reruns it when a setting changes', async () => {
    const commands: string[] = [];
    const core: CorePort = {
      isDesktopShell: () => true,
      invoke: (async (command: string) => {
        commands.push(command);
        return { available: false };
      }) as CorePort['invoke'],
      listen: async () => () => {},
      appVersion: async () => '0.1.26',
    };
    const options = { core, store: memoryStore(), log: () => {} };
    function Shell({ backend }: { backend: string }) {
      const controller = useUpdateController({ auto_update: true, backend_url: backend }, options);
      return <UpdateCheck controller={controller} />;
    }
    const view = render(
      <StrictMode>
        <Shell backend="https://a.example.test" />
      </StrictMode>,
    );
    await act(async () => {});
    const atStart = commands.length;
    expect(atStart).toBeGreaterThanOrEqual(1);
    expect(view.querySelector('.update-check__version')!.textContent).toBe('Versión 0.1.26');
    await act(async () =>
      root!.render(
        <StrictMode>
          <Shell backend="https://b.example.test" />
        </StrictMode>,
      ),
    );
    expect(commands.length).toBe(atStart + 1);
    expect(commands.every((command) => command === 'check_launcher_update')).toBe(true);
  });
});
