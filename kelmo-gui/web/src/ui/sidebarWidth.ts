// The side rail's width: from the pointer's x, clamped to 280 px and the smaller of 520 px and 40 % of the
// window, in whole pixels.

export const minSidebarWidth = 280;

export function clampSidebarWidth(x: number, windowWidth: number): number {
  return Math.round(Math.max(minSidebarWidth, Math.min(x, Math.min(520, windowWidth * 0.4))));
}

// A stored width is used when it is a finite positive number.
export function storedSidebarWidth(text: string | null, windowWidth: number): number | null {
  if (text === null) return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? clampSidebarWidth(value, windowWidth) : null;
}

// The width for a pointer at window x under the page zoom: the rail's width is in the zoomed page's CSS
// pixels, so the pointer and the window are measured in them too, and the handle lands under the pointer.
export function sidebarWidthAt(clientX: number, windowWidth: number, zoom: number): number {
  return clampSidebarWidth(clientX / zoom, windowWidth / zoom);
}
