import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { localStore } from '../../storage/storageKeys';
import { bodyZoom, toCssPixels } from '../../ui/pageZoom';
import { clampDock, dragThreshold, readDockPosition, startsDrag, writeDockPosition, type DockPosition } from './dockPosition';
import { Button } from '../../ui/Button';
import { texts } from './texts';

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

export function CompareSelectionDock({ count, onClear }: { count: number; onClear: () => void }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [position, setPosition] = useState<DockPosition | null>(() => readDockPosition(localStore()));
  const drag = useRef<{ startX: number; startY: number; from: DockPosition; moved: boolean } | null>(null);
  // Positions, sizes and pointer moves in window pixels, like the analysis bubble's; only the drawn offset
  // is turned into the zoomed page's CSS pixels.
  const size = () => {
    const box = ref.current?.getBoundingClientRect();
    return { width: box?.width ?? 0, height: box?.height ?? 0 };
  };

  useEffect(() => {
    const onResize = () => setPosition((p) => (p ? clampDock(p, size(), windowSize()) : p));
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (!startsDrag(e.target as Element, e.button) || !ref.current) return;
    const box = ref.current.getBoundingClientRect();
    drag.current = { startX: e.clientX, startY: e.clientY, from: { x: box.left, y: box.top }, moved: false };
    ref.current.setPointerCapture?.(e.pointerId);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.startX;
    const dy = e.clientY - d.startY;
    if (!d.moved && Math.hypot(dx, dy) < dragThreshold) return;
    d.moved = true;
    setPosition(clampDock({ x: d.from.x + dx, y: d.from.y + dy }, size(), windowSize()));
  };
  const up = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moved) setPosition((p) => (p && writeDockPosition(localStore(), p), p));
  };

  const css = position ? toCssPixels(position, bodyZoom()) : null;
  // The anchor holds the dock's place in the window; where the dock has not been dragged, the anchor
  // reaches down to the window's bottom edge, so the page reserves that band under its content.
  return (
    <div
      className={`compare-dock-anchor${css ? ' is-placed' : ''}`}
      style={css ? { left: css.x, top: css.y, right: 'auto', bottom: 'auto' } : undefined}
    >
      <div
        ref={ref}
        className="compare-dock"
        data-testid="compare-dock"
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
      >
        <span className="compare-dock-grip" aria-hidden="true">
          ⋮⋮
        </span>
        <span>{texts.selectedForCompare(count)}</span>
        <Button variant="quiet" onClick={onClear}>
          {texts.clearSelection}
        </Button>
      </div>
    </div>
  );
}
