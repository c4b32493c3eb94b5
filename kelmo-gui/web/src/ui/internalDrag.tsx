// The pointer-driven drag layer of the sidebars: a press becomes a drag after 6 px, a ghost label follows the
// pointer, the topmost registered target under it that accepts the payload is the hover target, and the
// click that ends a drag is swallowed so it neither selects nor toggles.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export type InternalDragPayload =
  | { kind: 'pool-paths'; paths: string[]; onAccepted: (paths: string[]) => void }
  | { kind: 'measurement-ids'; measurementIds: number[] }
  | { kind: 'project'; projectId: number };

export interface DropTarget {
  accepts: (payload: InternalDragPayload) => boolean;
  drop: (payload: InternalDragPayload) => void;
}

interface Point {
  x: number;
  y: number;
}

export interface ActiveDrag {
  payload: InternalDragPayload;
  label: string;
  point: Point;
}

interface InternalDrag {
  activeDrag: ActiveDrag | null;
  hoverTargetId: string | null;
  beginDrag: (payload: InternalDragPayload, label: string, point: Point) => void;
  registerDropTarget: (id: string, target: DropTarget) => () => void;
}

export const dragThresholdPx = 6;
export const dropTargetAttribute = 'data-internal-drop-target-id';

// Moved far enough from the press to count as a drag.
export const passedThreshold = (start: Point, now: Point) => Math.hypot(now.x - start.x, now.y - start.y) >= dragThresholdPx;

const Context = createContext<InternalDrag | null>(null);

export function useInternalDrag(): InternalDrag {
  const drag = useContext(Context);
  if (!drag) throw new Error('useInternalDrag must be used inside InternalDragProvider');
  return drag;
}

function swallowNextClick() {
  const swallow = (event: MouseEvent) => {
    event.stopPropagation();
    event.preventDefault();
    window.removeEventListener('click', swallow, true);
  };
  window.addEventListener('click', swallow, true);
  // A release outside any element sends no click: stop waiting for one.
  setTimeout(() => window.removeEventListener('click', swallow, true), 0);
}

export function InternalDragProvider({ children }: { children: ReactNode }) {
  const targets = useRef(new Map<string, DropTarget>());
  const [activeDrag, setActiveDrag] = useState<ActiveDrag | null>(null);
  const [hoverTargetId, setHover] = useState<string | null>(null);
  const dragRef = useRef<ActiveDrag | null>(null);

  // The nearest registered target around the topmost element under the point. A target that refuses ends
  // the search: a refused drop onto a nested target must not fall through to the one around it.
  const targetAt = useCallback((point: Point, payload: InternalDragPayload): string | null => {
    for (const element of document.elementsFromPoint(point.x, point.y)) {
      const host = element.closest(`[${dropTargetAttribute}]`);
      const id = host?.getAttribute(dropTargetAttribute);
      const target = id ? targets.current.get(id) : undefined;
      if (!target) continue;
      return target.accepts(payload) ? id! : null;
    }
    return null;
  }, []);

  const beginDrag = useCallback((payload: InternalDragPayload, label: string, point: Point) => {
    const drag = { payload, label, point };
    dragRef.current = drag;
    setActiveDrag(drag);
    document.body.classList.add('is-internal-dragging');
  }, []);

  useEffect(() => {
    if (!activeDrag) return;
    const move = (event: PointerEvent) => {
      const drag = dragRef.current;
      if (!drag) return;
      const point = { x: event.clientX, y: event.clientY };
      dragRef.current = { ...drag, point };
      setActiveDrag(dragRef.current);
      setHover(targetAt(point, drag.payload));
    };
    const end = (event: PointerEvent) => {
      const drag = dragRef.current;
      dragRef.current = null;
      setActiveDrag(null);
      setHover(null);
      document.body.classList.remove('is-internal-dragging');
      swallowNextClick();
      if (!drag || event.type === 'pointercancel') return;
      const id = targetAt({ x: event.clientX, y: event.clientY }, drag.payload);
      if (id) targets.current.get(id)?.drop(drag.payload);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  }, [activeDrag !== null, targetAt]); // eslint-disable-line react-hooks/exhaustive-deps -- listens from a drag's start to its end; the handlers read each move from dragRef

  const registerDropTarget = useCallback((id: string, target: DropTarget) => {
    targets.current.set(id, target);
    return () => {
      if (targets.current.get(id) === target) targets.current.delete(id);
    };
  }, []);

  const value = useMemo(
    () => ({ activeDrag, hoverTargetId, beginDrag, registerDropTarget }),
    [activeDrag, hoverTargetId, beginDrag, registerDropTarget],
  );
  return (
    <Context.Provider value={value}>
      {children}
      {activeDrag && (
        <div className="drag-ghost" style={{ position: 'fixed', left: activeDrag.point.x + 12, top: activeDrag.point.y + 12, pointerEvents: 'none' }}>
          {activeDrag.label}
        </div>
      )}
    </Context.Provider>
  );
}

// A press on a draggable row: remembered until the same pointer moves 6 px, then the drag begins.
export function usePressToDrag() {
  const { beginDrag } = useInternalDrag();
  return useCallback(
    (event: React.PointerEvent, payload: () => InternalDragPayload, label: string) => {
      if (event.button !== 0) return;
      const start = { x: event.clientX, y: event.clientY };
      const pointerId = event.pointerId;
      const move = (e: PointerEvent) => {
        if (e.pointerId !== pointerId || !passedThreshold(start, { x: e.clientX, y: e.clientY })) return;
        stop();
        beginDrag(payload(), label, { x: e.clientX, y: e.clientY });
      };
      const stop = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', stop);
        window.removeEventListener('pointercancel', stop);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', stop);
      window.addEventListener('pointercancel', stop);
    },
    [beginDrag],
  );
}
