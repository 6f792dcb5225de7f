// A workspace page whose code and styles are fetched the first time the page is opened, not with the start
// page. `load` is the page module's dynamic import (each one becomes a chunk of its own), `pick` chooses the
// page among the module's exports; the result is used like the page itself, inside the workspace's Suspense.
import { type ComponentType, type LazyExoticComponent, lazy } from 'react';

export function lazyPage<Module, Props extends object>(
  load: () => Promise<Module>,
  pick: (module: Module) => ComponentType<Props>,
): LazyExoticComponent<ComponentType<Props>> {
  return lazy(async () => ({ default: pick(await load()) }));
}
