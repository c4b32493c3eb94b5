// The frequency axis of the result charts (domain, ticks, labels) and the series colours.

import { frequencyKey, octaveCentres, thirdOctaveCentres, type AxisScale, type BandMode } from './bands';
import type { Theme } from '../../ui/theme';

export const absorptionTicks = [0, 0.2, 0.4, 0.6, 0.8, 1];
const octaveTicks = octaveCentres.filter((c) => c >= 125 && c <= 4000);

// Only frequencies above 0 can sit on a log axis. Loops rather than Math.min(...list): long artifacts
// would exceed the engine's argument limit.
export function frequencyDomain(rows: ReadonlyArray<{ freq: number }>, scale: AxisScale): [number, number] | null {
  let low = Infinity;
  let high = -Infinity;
  for (const { freq } of rows) {
    if (!Number.isFinite(freq) || (scale === 'log' && freq <= 0)) continue;
    if (freq < low) low = freq;
    if (freq > high) high = freq;
  }
  if (low === Infinity) return null;
  if (low === high) return low === 0 ? [-1, 1] : [low - Math.abs(low) * 0.05, low + Math.abs(low) * 0.05];
  return [low, high];
}

export function niceStep(width: number, count: number): number {
  if (!(width > 0) || !Number.isFinite(width)) return 1;
  const raw = width / Math.max(count, 1);
  const m = 10 ** Math.floor(Math.log10(raw));
  const r = raw / m;
  if (r <= 1) return m;
  if (r <= 2) return 2 * m;
  if (r <= 5) return 5 * m;
  return 10 * m;
}

export function maxTicks(width: number | undefined): number {
  if (width === undefined) return 12;
  if (width < 420) return 5;
  if (width < 640) return 7;
  if (width < 880) return 9;
  return 12;
}

export function frequencyTicks(
  rows: ReadonlyArray<{ freq: number }>,
  scale: AxisScale,
  width: number | undefined,
  mode: BandMode,
): number[] | undefined {
  const domain = frequencyDomain(rows, scale);
  if (!domain) return undefined;
  const [low, high] = domain;
  const inside = (f: number) => f >= low && f <= high;
  let ticks: number[];
  if (mode === 'octave') ticks = octaveTicks.filter(inside);
  else if (scale === 'log') {
    const candidates = thirdOctaveCentres.filter(inside);
    const every = Math.ceil(candidates.length / maxTicks(width));
    ticks = candidates.filter((_, i) => i % every === 0);
  } else {
    const step = niceStep(high - low, 6);
    // Multiples of the step counted in integers, so adding steps cannot drift past the upper end.
    ticks = [];
    for (let k = Math.ceil(low / step); k * step <= high; k++) ticks.push(Number(frequencyKey(k * step)));
  }
  return ticks.length > 0 ? ticks : undefined;
}

const trimDecimals = (text: string) => text.replace(/\.?0+$/, '');

export function frequencyTickLabel(value: number): string {
  if (value >= 1000) {
    const k = value / 1000;
    if (Number.isInteger(k)) return `${k}k`;
    return `${trimDecimals(k.toFixed(k >= 10 ? 1 : 2))}k`;
  }
  return String(Math.round(value));
}

// A value axis on round numbers: a step of 1, 2 or 5 times a power of ten for about `count` intervals, at
// least 0.1 so the one-decimal labels stay distinct, and the domain widened to whole steps around the data.
export function valueAxis(values: Iterable<number>, count = 5): { domain: [number, number]; ticks: number[] } | null {
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  if (low === Infinity) return null;
  if (low === high) {
    low -= 0.5;
    high += 0.5;
  }
  const step = Math.max(0.1, niceStep(high - low, count));
  const first = Math.floor(low / step + 1e-9);
  const last = Math.ceil(high / step - 1e-9);
  const ticks: number[] = [];
  // Counted in integers and rounded, so the ticks read 0.3 and not 0.30000000000000004.
  for (let k = first; k <= last; k++) ticks.push(Number((k * step).toFixed(6)) + 0);
  return { domain: [ticks[0], ticks[ticks.length - 1]], ticks };
}

const lightPalette = ['#0F766E', '#C2410C', '#7C3AED', '#2563EB', '#BE123C', '#1D4ED8', '#047857', '#B45309', '#9333EA', '#0369A1', '#DC2626', '#4338CA'];
const darkPalette = ['#2DD4BF', '#FDBA74', '#C4B5FD', '#60A5FA', '#FDA4AF', '#93C5FD', '#34D399', '#FCD34D', '#D8B4FE', '#67E8F9', '#FCA5A5', '#A5B4FC'];

export function seriesColour(index: number, theme: Theme): string {
  const palette = theme === 'dark' ? darkPalette : lightPalette;
  if (index < palette.length) return palette[index];
  const hue = Math.round((index * 137.508) % 360);
  return theme === 'dark' ? `hsl(${hue} 76% 68%)` : `hsl(${hue} 78% 40%)`;
}

export const seriesPalette = (count: number, theme: Theme) => Array.from({ length: count }, (_, i) => seriesColour(i, theme));
