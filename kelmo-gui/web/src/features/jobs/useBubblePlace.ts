// Where the bubble stands: a press on the pill or the panel header follows the pointer through the window
// until release and stores the place; with the panel closed the stored place is kept inside the window, now
// and on every resize.

import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from 'react';
import { localStore } from '../../storage/storageKeys';
import { bodyZoom, toCssPixels } from '../../ui/pageZoom';
import { clampPosition, dragThreshold, readBubblePosition, writeBubblePosition, type Point } from './bubblePosition';

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

export function useBubblePlace(shown: boolean, open: boolean) {
  const [position, setPosition] = useState<Point | null>(() => readBubblePosition(localStore()));
  const root = useRef<HTMLDivElement>(null);
  // Ends the drag under way (its window listeners), if any.
  const drag = useRef<(() => void) | null>(null);
  const swallowClick = useRef(false);
  useEffect(() => () => drag.current?.(), []);

  useLayoutEffect(() => {
    if (!shown || open || !position) return;
    const reclamp = () => {
      const box = root.current?.getBoundingClientRect();
      if (!box) return;
      setPosition((old) => {
        if (!old) return old;
        const next = clampPosition(old, box, windowSize());
        if (next.x === old.x && next.y === old.y) return old;
        writeBubblePosition(localStore(), next);
        return next;
      });
    };
    reclamp();
    window.addEventListener('resize', reclamp);
    return () => window.removeEventListener('resize', reclamp);
  }, [shown, open, position]);

  const startDrag = (event: PointerEvent<HTMLElement>) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    if ((event.target as HTMLElement).closest('button:not(.bubble-pill), input, label')) return;
    const box = root.current?.getBoundingClientRect();
    if (!box) return;
    const d = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      grabX: event.clientX - box.left,
      grabY: event.clientY - box.top,
      moved: false,
    };
    const placed = (e: globalThis.PointerEvent) => {
      const size = root.current?.getBoundingClientRect() ?? box;
      return clampPosition({ x: e.clientX - d.grabX, y: e.clientY - d.grabY }, size, windowSize());
    };
    const move = (e: globalThis.PointerEvent) => {
      if (e.pointerId !== d.pointerId) return;
      if (!d.moved && Math.hypot(e.clientX - d.startX, e.clientY - d.startY) < dragThreshold) return;
      d.moved = true;
      setPosition(placed(e));
    };
    const end = (e: globalThis.PointerEvent) => {
      if (e.pointerId !== d.pointerId) return;
      stopDrag();
      if (!d.moved) return;
      swallowClick.current = true;
      const final = placed(e);
      setPosition(final);
      writeBubblePosition(localStore(), final);
    };
    const stopDrag = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      drag.current = null;
    };
    drag.current?.();
    drag.current = stopDrag;
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };
  // The click that ends a drag is not a press.
  const unlessDragged = (action: () => void) => () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    action();
  };

  return {
    root,
    css: position ? toCssPixels(position, bodyZoom()) : null,
    startDrag,
    unlessDragged,
  };
}
