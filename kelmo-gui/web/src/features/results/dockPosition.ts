// Where the compare dock sits: read back from storage, kept 12 px inside the window.

import { storageKeys, type KeyValueStorage } from '../../storage/storageKeys';

export interface DockPosition {
  x: number;
  y: number;
}

export const dockInset = 12;
export const dragThreshold = 5;

export function readDockPosition(storage: KeyValueStorage | null): DockPosition | null {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(storageKeys.compareDockPosition) ?? '');
    if (!parsed || typeof parsed !== 'object') return null;
    const { x, y } = parsed as Record<string, unknown>;
    return typeof x === 'number' && Number.isFinite(x) && typeof y === 'number' && Number.isFinite(y) ? { x, y } : null;
  } catch {
    return null;
  }
}

export function writeDockPosition(storage: KeyValueStorage | null, position: DockPosition): void {
  try {
    storage?.setItem(storageKeys.compareDockPosition, JSON.stringify(position));
  } catch {
    // A full or refused storage only costs the remembered place.
  }
}

export function clampDock(position: DockPosition, size: { width: number; height: number }, window: { width: number; height: number }): DockPosition {
  const clamp = (v: number, max: number) => Math.min(Math.max(v, dockInset), Math.max(dockInset, max - dockInset));
  return { x: clamp(position.x, window.width - size.width), y: clamp(position.y, window.height - size.height) };
}

// A drag never starts on a control, nor with a button other than the primary one.
export function startsDrag(target: Element | null, button: number): boolean {
  return button === 0 && !target?.closest('button, a, input, label, select, textarea');
}
