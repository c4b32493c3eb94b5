// The frequency range a standard run uses: the saved ranges per source, and the range shown for the loaded set,
// which follows the set, its source and the saved ranges; the settings screen may edit it without saving.

import { useEffect, useRef, useState } from 'react';
import {
  builtInRange,
  effectiveRange,
  rangeOnChange,
  readRanges,
  sourceKey,
  writeRanges,
  type Range,
  type RangeBasis,
  type TrainingDefaults,
} from './computeTracking';
import type { AnalysisDataset } from './dataset';
import type { MeasurementEditing } from './useMeasurementEditing';
import { usePerUserRecord } from './usePerUserRecord';

export function useFrequencyRange(username: string, editing: MeasurementEditing['selection'], training: TrainingDefaults) {
  const [ranges, updateRanges] = usePerUserRecord(username, readRanges, writeRanges);
  const shown = editing.dataset;
  const loaded: AnalysisDataset | null = shown.dataset && shown.datasetPath === shown.sourcePath ? shown.dataset : null;
  const currentKey = sourceKey(shown.sourcePath, editing.selectedMeasurementId, shown.sourceName);
  const [currentRange, setCurrentRange] = useState<Range>(builtInRange);
  const frequencies = loaded?.frequencies;
  const rangeBasis = useRef<RangeBasis>({ key: null, frequencies: undefined, edited: false });
  useEffect(() => {
    const computed = effectiveRange(ranges, currentKey, frequencies, training);
    const basis = rangeBasis.current;
    setCurrentRange((current) => rangeOnChange(current, basis, currentKey, frequencies, computed));
    const same = basis.key === currentKey && basis.frequencies === frequencies;
    rangeBasis.current = { key: currentKey, frequencies, edited: same && basis.edited };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the training range is read from the profile list, which its two bounds stand for
  }, [ranges, currentKey, frequencies, training.freqMin, training.freqMax]);

  return {
    ranges,
    loaded,
    currentKey,
    currentRange,
    // The range of a run started for another measurement, which becomes the shown one.
    setCurrentRange,
    // The user's edit (the settings screen): kept while the source stays, whatever answer comes late.
    editRange: (next: Range) => {
      rangeBasis.current = { ...rangeBasis.current, edited: true };
      setCurrentRange(next);
    },
    // A save or a reset: the stored ranges decide again.
    saveRanges: (next: Record<string, Range>) => {
      rangeBasis.current = { ...rangeBasis.current, edited: false };
      updateRanges(() => next);
    },
  };
}
