// The window's own title bar: the wordmark, the three window controls and the drag of the frameless window.
import type { MouseEvent } from 'react';
import * as bridge from '../bridge/core';
import { CloseMark, MaximizeMark, MinimizeMark } from './icons';

export interface WindowOperations {
  minimizeWindow(): Promise<void> | void;
  toggleMaximizeWindow(): Promise<void> | void;
  closeWindow(): Promise<void> | void;
  startWindowDrag(): Promise<void> | void;
}

export const bridgeWindowOperations: WindowOperations = {
  minimizeWindow: () => bridge.minimizeWindow(),
  toggleMaximizeWindow: () => bridge.toggleMaximizeWindow(),
  closeWindow: () => bridge.closeWindow(),
  startWindowDrag: () => bridge.startWindowDrag(),
};

function onWindowControl(event: MouseEvent): boolean {
  return Boolean((event.target as Element | null)?.closest?.('[data-window-control]'));
}

function quietly(result: Promise<void> | void): void {
  if (result && typeof (result as Promise<void>).catch === 'function') (result as Promise<void>).catch(() => {});
}

export function TitleBar({ operations = bridgeWindowOperations }: { operations?: WindowOperations }) {
  const onMouseDown = (event: MouseEvent) => {
    // A plain press of the primary button drags; the second press of a double click does not.
    if (event.button !== 0 || event.detail > 1 || onWindowControl(event)) return;
    quietly(operations.startWindowDrag());
  };
  const onDoubleClick = (event: MouseEvent) => {
    if (onWindowControl(event)) return;
    quietly(operations.toggleMaximizeWindow());
  };
  const controls = [
    { label: 'Minimizar', action: operations.minimizeWindow, mark: <MinimizeMark />, extra: '' },
    { label: 'Maximizar', action: operations.toggleMaximizeWindow, mark: <MaximizeMark />, extra: '' },
    { label: 'Cerrar', action: operations.closeWindow, mark: <CloseMark />, extra: ' titlebar__control--close' },
  ];
  return (
    <header className="titlebar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="titlebar__wordmark">Quillon Launcher</div>
      {controls.map((control) => (
        <button
          key={control.label}
          type="button"
          className={`titlebar__control${control.extra}`}
          data-window-control=""
          aria-label={control.label}
          title={control.label}
          onClick={() => quietly(control.action.call(operations))}
        >
          {control.mark}
        </button>
      ))}
    </header>
  );
}
