// Starting (`useAnalysisStart`), batching, clearing and cancelling (`useAnalysisBatch`) analysis jobs and the
// automatic analysis of new pool entries (`usePoolAnalysis`), with the frequency range a standard run uses
// (`useFrequencyRange`). Every outcome ends as a notice or in the analysis tab's error line; nothing here
// throws to a screen.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import type { AnalysisInput, JobSettings } from './analysisJobs';
import { preferredTraining, trainingDefaults } from './computeTracking';
import { queryOptions } from './queries';
import { useAnalysisBatch } from './useAnalysisBatch';
import { useAnalysisStart } from './useAnalysisStart';
import { useFrequencyRange } from './useFrequencyRange';
import { usePoolAnalysis } from './usePoolAnalysis';

export type { AnalysisInput, SyncPass, SyncPassOptions } from './analysisJobs';

export function useAnalysisActions(input: AnalysisInput) {
  const { data, editing, view, username } = input;
  const preferences = useQuery(queryOptions.preferences(data.cloud, view));
  const profiles = useQuery(queryOptions.experimentProfiles(data.cloud, view));
  const profileList = view.isExperimentUser ? profiles.data : undefined;
  const training = useMemo(() => trainingDefaults(profileList), [profileList]);
  const settings: JobSettings = { ...preferredTraining(preferences.data), training };

  const range = useFrequencyRange(username, editing.selection, training);
  const start = useAnalysisStart(input, settings, range);
  const batch = useAnalysisBatch(input, settings, range.currentRange);
  const pool = usePoolAnalysis(input);

  function openAnalysis(measurementId: number | null) {
    if (measurementId !== null && data.rows.some((row) => row.id === measurementId)) editing.actions.select(measurementId);
    input.showTab('analysis');
  }

  return {
    selection: {
      analysisDatasetLoaded: range.loaded !== null,
      currentRange: range.currentRange,
      currentRangeKey: range.currentKey,
    },
    records: {
      frequencyRanges: range.ranges,
      trainingDefaults: training,
      analysisError: start.startError || batch.batchError,
      startPending: start.startPending,
      runMissingPending: batch.runMissingPending,
      clearPending: batch.clearPending,
      clearArmed: batch.clearArmed,
      cancellingIds: batch.cancellingIds,
      defaultAnalysisPendingId: start.defaultAnalysisPendingId,
      experimentJobIds: batch.experimentJobIds,
      experimentsQueueingIds: batch.experimentsQueueingIds,
    },
    actions: {
      setCurrentRange: range.editRange,
      setFrequencyRanges: range.saveRanges,
      startAnalysis: start.startAnalysis,
      startAnalysisFor: start.startAnalysisFor,
      startDefaultAnalysis: start.startDefaultAnalysis,
      startAutomaticAnalysis: start.startAutomaticAnalysis,
      analyseNewPoolEntries: pool.analyseNewPoolEntries,
      runMissing: batch.runMissing,
      clearAll: batch.clearAll,
      cancelJob: batch.cancelJob,
      runExperiments: batch.runExperiments,
      openAnalysis,
    },
  };
}
