// The frequency-range panel: the bounds a data set gives, clamping, the saved and fallback ranges, and the
// states of its buttons and hint line.

import type { FrequencyRanges } from '../../workspace/computeTracking';
import { texts } from './texts';

export type Range = [number, number];
export type RangeState = 'idle' | 'saving' | 'saved' | 'reset';

export const defaultKey = '__default__';
const builtinRange: Range = [125, 4000];

export function boundsOf(frequencies: readonly number[] | undefined): Range {
  const finite = (frequencies ?? []).filter(Number.isFinite);
  return finite.length === 0 ? builtinRange : [Math.min(...finite), Math.max(...finite)];
}

// A wanted range that leaves nothing inside the bounds falls back to the bounds themselves.
export function clampRange([a, b]: Range, [lo, hi]: Range): Range {
  const min = Math.max(lo, a);
  const max = Math.min(hi, b);
  return min < max ? [min, max] : [lo, hi];
}

export function sourceKeyOf(sourcePath: string | null, measurementId: number | null, uploadName: string | null): string | null {
  if (sourcePath) return `source:${sourcePath}`;
  if (measurementId !== null) return `measurement:${measurementId}`;
  const name = uploadName?.trim();
  return name ? `upload:${name}` : null;
}

export function savedRange(store: FrequencyRanges, key: string | null, bounds: Range): Range | null {
  const entry = (key !== null ? store[key] : undefined) ?? store[defaultKey];
  return entry ? clampRange(entry, bounds) : null;
}

export function fallbackRange(training: { freqMin: number | null; freqMax: number | null }, bounds: Range): Range {
  return clampRange([training.freqMin ?? builtinRange[0], training.freqMax ?? builtinRange[1]], bounds);
}

export const sameRange = (a: Range, b: Range) => a[0] === b[0] && a[1] === b[1];

export interface RangePanel {
  hasDataset: boolean;
  sourceKey: string | null;
  username: string;
  current: Range;
  saved: Range | null;
  fallback: Range;
  state: RangeState;
}

// A minimum at or above the maximum is no range: saving it would store a pair that every reader clamps
// back to the full band, while the hint claimed the typed range was saved.
export function saveDisabled(p: RangePanel): boolean {
  return (
    p.state === 'saving' ||
    !p.hasDataset ||
    !p.sourceKey ||
    !p.username ||
    !(p.current[0] < p.current[1]) ||
    sameRange(p.current, p.saved ?? p.fallback)
  );
}

export const useDefaultDisabled = (p: RangePanel) => !p.hasDataset || (p.saved === null && sameRange(p.current, p.fallback));

export function rangeHint(p: RangePanel): string {
  if (p.state === 'saving') return texts.rangeSaving;
  if (p.state === 'saved' && p.saved !== null && sameRange(p.current, p.saved)) return texts.rangeSaved;
  if (p.state === 'reset' && useDefaultDisabled(p)) return texts.rangeReset;
  return texts.rangeIdle;
}

// A save makes the range the default for every source: the map keeps exactly the default and this source.
export const storeAfterSave = (key: string, range: Range): FrequencyRanges => ({ [defaultKey]: range, [key]: range });

export function storeAfterReset(store: FrequencyRanges, key: string): FrequencyRanges {
  const { [defaultKey]: _default, [key]: _source, ...others } = store;
  return others;
}
