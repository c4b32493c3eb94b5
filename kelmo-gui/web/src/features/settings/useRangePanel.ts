import { useEffect, useMemo, useRef, useState } from 'react';
import type { FrequencyRanges } from '../../workspace/computeTracking';
import {
  boundsOf,
  fallbackRange,
  savedRange,
  sameRange,
  saveSteps,
  storeAfterReset,
  storeAfterSave,
  type Range,
  type RangePanel,
  type RangeState,
} from './range';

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
  const steps = useRef<ReturnType<typeof saveSteps> | null>(null);
  steps.current ??= saveSteps(setState);
  const { cancel: cancelSteps } = steps.current;

  useEffect(() => {
    cancelSteps();
    setState('idle');
  }, [username, cancelSteps]);
  useEffect(() => cancelSteps, [cancelSteps]);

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
      replaceStore(storeAfterSave(sourceKey, current));
      steps.current?.save();
    },
    useDefault: () => {
      cancelSteps();
      replaceStore(sourceKey ? storeAfterReset(store, sourceKey) : store);
      setCurrent(fallback);
      setState('reset');
    },
  };
}
