// The viewer's window onto the trace (fractions of the whole, 0 ≤ start < end ≤ 1) and its amplitude gain.

export interface Viewport {
  start: number;
  end: number;
}

export const fullView: Viewport = { start: 0, end: 1 };
export const minSpan = 0.0008;
export const minGain = 0.25;
export const maxGain = 64;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function placed(start: number, span: number): Viewport {
  const s = clamp(start, 0, 1 - span);
  return { start: s, end: s + span };
}

// Zoom by `factor` about the anchor `a`, a fraction of the plot width.
export function zoom(view: Viewport, factor: number, anchor = 0.5): Viewport {
  const span = view.end - view.start;
  const next = clamp(span * factor, minSpan, 1);
  return placed(view.start + span * anchor - next * anchor, next);
}

export function pan(view: Viewport, by: number): Viewport {
  const span = view.end - view.start;
  return placed(view.start + by * span, span);
}

export function setWindow(from: number, to: number): Viewport {
  return placed(from, clamp(to - from, minSpan, 1));
}

export const scaleGain = (gain: number, factor: number) => clamp(gain * factor, minGain, maxGain);
