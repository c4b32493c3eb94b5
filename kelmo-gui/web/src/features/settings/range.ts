// The frequency-range panel: the bounds a data set gives, clamping, the saved and fallback ranges, and the
// states of its buttons and hint line.

import { builtInRange, clampRange, datasetBounds, defaultRangeKey, savedRange, sourceKey, type FrequencyRanges } from '../../workspace/computeTracking';
import { texts } from './texts';

export type Range = [number, number];
export type RangeState = 'idle' | 'saving' | 'saved' | 'reset';

export const defaultKey = defaultRangeKey;

// The bounds, clamping, source keys and saved ranges are the analysis tab's own rules: the panel shows what
// a start would use.
export { clampRange, savedRange, datasetBounds as boundsOf, sourceKey as sourceKeyOf };

export function fallbackRange(training: { freqMin: number | null; freqMax: number | null }, bounds: Range): Range {
  return clampRange([training.freqMin ?? builtInRange[0], training.freqMax ?? builtInRange[1]], bounds);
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

export const defaultButtonDisabled = (p: RangePanel) => !p.hasDataset || (p.saved === null && sameRange(p.current, p.fallback));

export function rangeHint(p: RangePanel): string {
  if (p.state === 'saving') return texts.rangeSaving;
  if (p.state === 'saved' && p.saved !== null && sameRange(p.current, p.saved)) return texts.rangeSaved;
  if (p.state === 'reset' && defaultButtonDisabled(p)) return texts.rangeReset;
  return texts.rangeIdle;
}

// A save makes the range the default for every source: the map keeps exactly the default and this source.
export const storeAfterSave = (key: string, range: Range): FrequencyRanges => ({ [defaultKey]: range, [key]: range });

// A save shows "saving" this long before the hint says the range is saved.
export const savingShownMs = 220;

// The steps of the state after a save: "saving" at once, "saved" 220 ms later. A newer save starts the wait
// again; `cancel` (the reset, a user switch, leaving the screen) drops the step still to come.
export function saveSteps(show: (state: RangeState) => void) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    save() {
      cancel();
      show('saving');
      timer = setTimeout(() => {
        timer = null;
        show('saved');
      }, savingShownMs);
    },
    cancel,
  };
}

export function storeAfterReset(store: FrequencyRanges, key: string): FrequencyRanges {
  const { [defaultKey]: _default, [key]: _source, ...others } = store;
  return others;
}
