// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TitleBar, bridgeWindowOperations, type WindowOperations } from '../../src/shell/TitleBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  delete (window as { __QUILLON_SHELL__?: unknown }).__QUILLON_SHELL__;
});

function render(operations: WindowOperations): HTMLElement {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<TitleBar operations={operations} />));
  return host;
}

function press(target: Element, detail: number, type = 'mousedown') {
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, detail }));
  });
}

describe('title bar', () => {
  it('wires each control to its window operation and only the bar itself drags or maximizes', () => {
    const calls: string[] = [];
    const record = (name: string) => () => {
      calls.push(name);
    };
    const el = render({
      minimizeWindow: record('minimize'),
      toggleMaximizeWindow: record('toggle'),
      closeWindow: record('close'),
      startWindowDrag: record('drag'),
    });
    const button = (label: string) => el.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;
    expect([...el.querySelectorAll('button')].map((b) => [b.getAttribute('aria-label'), b.title])).toEqual([
      ['Minimizar', 'Minimizar'],
      ['Maximizar', 'Maximizar'],
      ['Cerrar', 'Cerrar'],
    ]);
    for (const label of ['Minimizar', 'Maximizar', 'Cerrar']) {
      press(button(label), 1);
      act(() => button(label).click());
    }
    expect(calls).toEqual(['minimize', 'toggle', 'close']);
    calls.length = 0;

    const bar = el.querySelector('.titlebar') as HTMLElement;
    const wordmark = el.querySelector('.titlebar__wordmark') as HTMLElement;
    press(wordmark, 1);
    press(bar, 2); // the second press of a double click
    act(() => bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 })));
    press(bar, 1, 'dblclick');
    press(button('Cerrar'), 2, 'dblclick');
    expect(calls).toEqual(['drag', 'toggle']);
  });

  it('reaches the shell bridge: minimize, maximize, close, and a drag only when not maximized', async () => {
    const operations: string[] = [];
    let maximized = false;
    (window as { __QUILLON_SHELL__?: unknown }).__QUILLON_SHELL__ = {
      kind: 'test',
      invoke: vi.fn(),
      listen: vi.fn(),
      call: async (operation: string) => {
        operations.push(operation);
        return operation === 'window:is_maximized' ? maximized : null;
      },
    };
    const el = render(bridgeWindowOperations);
    for (const label of ['Minimizar', 'Maximizar', 'Cerrar']) {
      act(() => (el.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement).click());
    }
    const bar = el.querySelector('.titlebar') as HTMLElement;
    press(bar, 1);
    await vi.waitFor(() => expect(operations).toContain('window:start_dragging'));
    maximized = true;
    press(bar, 1);
    await vi.waitFor(() => expect(operations.filter((op) => op === 'window:is_maximized')).toHaveLength(2));
    await Promise.resolve();
    expect(operations).toEqual([
      'window:minimize',
      'window:toggle_maximize',
      'window:close',
      'window:is_maximized',
      'window:start_dragging',
      'window:is_maximized',
    ]);
  });

  it('does nothing and fails nowhere outside the shell', async () => {
    const el = render(bridgeWindowOperations);
    const errors: unknown[] = [];
    const onError = (event: PromiseRejectionEvent) => errors.push(event.reason);
    window.addEventListener('unhandledrejection', onError);
    act(() => (el.querySelector('button[aria-label="Cerrar"]') as HTMLButtonElement).click());
    press(el.querySelector('.titlebar') as HTMLElement, 1);
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.removeEventListener('unhandledrejection', onError);
    expect(errors).toEqual([]);
  });
});
