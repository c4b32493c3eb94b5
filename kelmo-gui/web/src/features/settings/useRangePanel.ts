import { useEffect, useMemo, useRef, useState } from 'react';
import type { FrequencyRanges } from '../../workspace/computeTracking';
import {
  boundsOf,
  fallbackRange,
  savedRange,
  sameRange,
  storeAfterReset,
  storeAfterSave,
  type Range,
  type RangePanel,
  type RangeState,
} from './range';

const savingShownMs = 220;

export interface RangeSource {
  username: string;
  frequencies: readonly number[] | null;
  sourceKey: string | null;
  training: { freqMin: number | null; freqMax: number | null };
  // The user's stored ranges as the workspace holds them, so the analysis tab starts with what is saved here.
  store: FrequencyRanges;
  setStore: (next: FrequencyRanges) => void;
  // The current range is the workspace's: each edit here is what Start analysis and Run missing send, and
  // it outlives this screen.
  current: Range;
  setCurrent: (next: Range) => void;
}

// The current frequency range over the user's stored ranges: recomputed by the workspace when the data set,
// the source or the store changes, edited here without saving, saved as the default for every source or
// reset to the global default. A user switch (and leaving the screen) cancels a pending "saved" step.
export function useRangePanel({ username, frequencies, sourceKey, training, store, setStore, current, setCurrent }: RangeSource) {
  const [state, setState] = useState<RangeState>('idle');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => {
    cancelTimer();
    setState('idle');
  }, [username]);
  useEffect(() => cancelTimer, []);

  const bounds = useMemo(() => boundsOf(frequencies ?? undefined), [frequencies]);
  const saved = useMemo(() => savedRange(store, sourceKey, bounds), [store, sourceKey, bounds]);
  const fallback = useMemo(() => fallbackRange(training, bounds), [training, bounds]);

  const panel: RangePanel = { hasDataset: frequencies !== null, sourceKey, username, current, saved, fallback, state };

  const replaceStore = (next: FrequencyRanges) => setStore(next);

  return {
    panel,
    bounds,
    change: (next: Range) => {
      setCurrent(next);
      if (state === 'saved' && !(saved && sameRange(next, saved))) setState('idle');
    },
    save: () => {
      if (!sourceKey) return;
      setState('saving');
      replaceStore(storeAfterSave(sourceKey, current));
      cancelTimer();
      timer.current = setTimeout(() => {
        timer.current = null;
        setState('saved');
      }, savingShownMs);
    },
    useDefault: () => {
      cancelTimer();
      replaceStore(sourceKey ? storeAfterReset(store, sourceKey) : store);
      setCurrent(fallback);
      setState('reset');
    },
  };
}
