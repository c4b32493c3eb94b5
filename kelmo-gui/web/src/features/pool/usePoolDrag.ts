// Dragging pool entries (the pressed one, or the selection it belongs to) onto a project: the drag layer
// takes over once the pointer has passed the threshold, and entries a project accepted leave the pool.

import { useEffect, useRef, type PointerEvent } from 'react';
import { passedThreshold, useInternalDrag } from '../../ui/internalDrag';
import { dragPaths, fileNameOf } from './poolRules';
import { texts } from './texts';

interface PendingDrag {
  pointerId: number;
  startX: number;
  startY: number;
  paths: string[];
  label: string;
}

export function usePoolDrag(selection: string[], onAccepted: (paths: string[]) => void) {
  const { beginDrag } = useInternalDrag();
  const pending = useRef<PendingDrag | null>(null);
  const dragBegun = useRef(false);
  const acceptedRef = useRef(onAccepted);
  acceptedRef.current = onAccepted;

  const press = (event: PointerEvent, path: string) => {
    // The drag layer swallows the click that ends a drag, so the flag of an earlier drag may still be set.
    dragBegun.current = false;
    const paths = dragPaths(path, selection);
    pending.current = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      paths,
      label: paths.length > 1 ? texts.dragLabel(paths.length) : fileNameOf(path),
    };
  };
  useEffect(() => {
    const move = (event: globalThis.PointerEvent) => {
      const armed = pending.current;
      if (!armed || armed.pointerId !== event.pointerId) return;
      const point = { x: event.clientX, y: event.clientY };
      if (!passedThreshold({ x: armed.startX, y: armed.startY }, point)) return;
      event.preventDefault();
      dragBegun.current = true;
      pending.current = null;
      beginDrag({ kind: 'pool-paths', paths: armed.paths, onAccepted: (accepted) => acceptedRef.current(accepted) }, armed.label, point);
    };
    const disarm = (event: globalThis.PointerEvent) => {
      if (pending.current?.pointerId === event.pointerId) pending.current = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', disarm);
    window.addEventListener('pointercancel', disarm);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', disarm);
      window.removeEventListener('pointercancel', disarm);
    };
  }, [beginDrag]);

  // True once for the click that ended a drag, which is no press.
  const endedDrag = () => {
    if (!dragBegun.current) return false;
    dragBegun.current = false;
    return true;
  };

  return { press, endedDrag };
}
