import { useEffect, type PointerEvent } from 'react';
import { localStore, storageKeys } from '../storage/storageKeys';
import { bodyZoom } from './pageZoom';
import { sidebarWidthAt, storedSidebarWidth } from './sidebarWidth';

const setWidth = (value: string) => document.documentElement.style.setProperty('--sidebar-rail-width', value);

// Drags the side rail's width; a double-click goes back to the default.
export function SidebarResizeHandle() {
  useEffect(() => {
    const stored = storedSidebarWidth(localStore()?.getItem(storageKeys.sidebarWidth) ?? null, window.innerWidth / bodyZoom());
    if (stored !== null) setWidth(`${stored}px`);
  }, []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    document.body.classList.add('is-resizing-sidebar');
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!event.currentTarget.hasPointerCapture(event.pointerId)) return;
    const width = sidebarWidthAt(event.clientX, window.innerWidth, bodyZoom());
    setWidth(`${width}px`);
    try {
      localStore()?.setItem(storageKeys.sidebarWidth, String(width));
    } catch {
      // storage refused: the width holds for this page
    }
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    document.body.classList.remove('is-resizing-sidebar');
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      title="Drag to resize. Double-click to reset."
      className="sidebar-resize-handle"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => {
        localStore()?.removeItem(storageKeys.sidebarWidth);
        setWidth('25vw');
      }}
    />
  );
}
