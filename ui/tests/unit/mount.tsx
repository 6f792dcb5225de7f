// Mounts React elements into the test document and removes them after each test.
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Mounted {
  host: HTMLElement;
  // Draws another element in the same root, letting effects and pending promises run.
  rerender(element: ReactElement): Promise<void>;
  unmount(): void;
}

const live = new Set<{ root: Root; host: HTMLElement }>();

afterEach(() => {
  for (const entry of live) {
    act(() => entry.root.unmount());
    entry.host.remove();
  }
  live.clear();
});

export async function mount(element: ReactElement): Promise<Mounted> {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  const entry = { root, host };
  live.add(entry);
  const rerender = async (next: ReactElement) => {
    await act(async () => root.render(next));
    await act(async () => {});
  };
  await rerender(element);
  return {
    host,
    rerender,
    unmount: () => {
      if (!live.delete(entry)) return;
      act(() => root.unmount());
      host.remove();
    },
  };
}
