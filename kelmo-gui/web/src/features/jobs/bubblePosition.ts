// Where the bubble sits: a point in window pixels from the left and top, kept at least 12 px inside the
// window, stored when the user drops it or a resize moved it.

import { storageKeys, type KeyValueStorage } from '../../storage/storageKeys';
import type { Point } from '../../ui/pageZoom';

export type { Point };

export interface Size {
  width: number;
  height: number;
}

export const bubbleMargin = 12;
// Movement below this many pixels is a click, not a drag.
export const dragThreshold = 5;

export function readBubblePosition(storage: KeyValueStorage | null): Point | null {
  try {
    const text = storage?.getItem(storageKeys.analysisBubblePosition);
    if (!text) return null;
    const value = JSON.parse(text) as { x?: unknown; y?: unknown } | null;
    if (!value || typeof value.x !== 'number' || typeof value.y !== 'number') return null;
    if (!Number.isFinite(value.x) || !Number.isFinite(value.y)) return null;
    return { x: value.x, y: value.y };
  } catch {
    return null;
  }
}

export function writeBubblePosition(storage: KeyValueStorage | null, point: Point) {
  try {
    storage?.setItem(storageKeys.analysisBubblePosition, JSON.stringify({ x: point.x, y: point.y }));
  } catch {
    // a refused write keeps the position for this page only
  }
}

// The point moved so a bubble of `size` stays `bubbleMargin` inside a window of `window`; a window too small
// for that pins it to the top-left margin.
export function clampPosition(point: Point, size: Size, window: Size): Point {
  const maxX = Math.max(bubbleMargin, window.width - size.width - bubbleMargin);
  const maxY = Math.max(bubbleMargin, window.height - size.height - bubbleMargin);
  return {
    x: Math.min(maxX, Math.max(bubbleMargin, point.x)),
    y: Math.min(maxY, Math.max(bubbleMargin, point.y)),
  };
}
