// The page zoom of the view settings is a CSS zoom on the body. Pointer positions, window sizes and
// bounding boxes are window pixels; offsets and sizes set in CSS inside the body are multiplied by the
// zoom when drawn. Whatever turns one into the other goes through here.

export interface Point {
  x: number;
  y: number;
}

// Window pixels to the zoomed page's CSS pixels: a fixed box inside a body zoomed by `zoom` is drawn
// `zoom` times further from the corner than its CSS offset says.
export const toCssPixels = (point: Point, zoom: number): Point => ({ x: point.x / zoom, y: point.y / zoom });

export function bodyZoom(): number {
  if (typeof document === 'undefined') return 1;
  const zoom = Number.parseFloat(getComputedStyle(document.body).zoom || '1');
  return Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
}
