// The analysis actions over many jobs: queueing every missing standard analysis, clearing them all (armed
// by a first press), cancelling jobs and queueing a measurement's experiment runs. A failure ends as a
// notice, and a batch's also on the analysis tab's error line.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { errorText } from '../cloud/errors';
import { useAsyncAction, useKeyedAsyncAction } from '../ui/useAsyncAction';
import { count, isJob, jobsOf, markJobsAndResultsStale, type AnalysisInput, type JobSettings } from './analysisJobs';
import { analysisTexts as t } from './analysisTexts';
import { markStale } from './cacheUpdates';
import { emptyTracking, withoutJob, type ComputeTracking, type Range } from './computeTracking';
import { mergeJobsIntoCache } from './jobStream';
import { workspaceKeys } from './queries';
import type { AnalysisJob } from './types';

export function useAnalysisBatch(input: AnalysisInput, settings: JobSettings, currentRange: Range) {
  const { data, editing, notices, view } = input;
  const { cloud, setTracking } = data;
  const { epochs, learningRate } = settings;
  const client = useQueryClient();
  const token = view.token;
  const [runMissingError, setRunMissingError] = useState('');
  const [clearError, setClearError] = useState('');
  const [clearArmed, setClearArmed] = useState(false);
  const [experimentJobIds, setExperimentJobIds] = useState<Record<number, number[]>>({});

  // A batch action's failure is said as a notice and on the tab's error line.
  const failedInto = (setError: (text: string) => void) => (error: unknown) => {
    notices.set('workspace', errorText(error));
    setError(errorText(error));
  };

  const missing = useAsyncAction(async (computeServerId: number) => {
    const answer = (await cloud.measurements.runMissingAnalyses({
      computeServerId,
      epochs,
      learningRate,
      freqMin: currentRange[0],
      freqMax: currentRange[1],
    })) as { jobs?: unknown; queuedCount?: unknown; skippedCount?: unknown } | null;
    const jobs = jobsOf(answer?.jobs);
    mergeJobsIntoCache(client, token, jobs);
    if (jobs.length > 0) {
      const followed = jobs.find((job) => job.measurementId === editing.selection.selectedMeasurementId) ?? jobs[0]!;
      setTracking({ trackedComputeJobId: followed.id, runMissingBatchJobIds: jobs.map((job) => job.id) });
      input.setSelectedJobId(followed.id);
      input.setSelectedRunId(null);
    }
    notices.set('workspace', t.queued(count(answer?.queuedCount), count(answer?.skippedCount)));
    markStale(client, workspaceKeys.jobs(token));
  }, undefined, failedInto(setRunMissingError));
  function runMissing() {
    if (missing.pending) return;
    setClearArmed(false);
    setRunMissingError('');
    if (input.computeServerId === null) {
      notices.set('workspace', t.noNode);
      return setRunMissingError(t.noNode);
    }
    missing.run(input.computeServerId);
  }

  const clear = useAsyncAction(async () => {
    const answer = await cloud.measurements.clearStandardAnalyses();
    setTracking(emptyTracking);
    input.setSelectedJobId(null);
    input.setSelectedRunId(null);
    markJobsAndResultsStale(client, token);
    notices.set('workspace', t.cleared(count(answer?.deletedJobsCount), count(answer?.deletedResultsCount)));
  }, undefined, failedInto(setClearError));
  // The first press arms the button, the second clears.
  function clearAll() {
    if (clear.pending) return;
    if (!clearArmed) return setClearArmed(true);
    setClearArmed(false);
    setClearError('');
    clear.run();
  }

  const failedAsNotice = (error: unknown) => notices.set('workspace', errorText(error));

  // Several jobs may be cancelled at once, each once.
  const cancel = useKeyedAsyncAction(async (id: number) => {
    const answer = await cloud.jobs.cancelJob(id);
    if (isJob(answer)) {
      mergeJobsIntoCache(client, token, [answer]);
      client.setQueryData(workspaceKeys.job(token, answer.id), answer);
    }
    markStale(client, workspaceKeys.jobs(token), workspaceKeys.queueSummaries);
    const cancelled = isJob(answer) && answer.status === 'CANCELLED';
    if (cancelled) {
      setTracking((old: ComputeTracking) => withoutJob(old, id));
      if (input.selectedJobId === id) input.setSelectedJobId(null);
    }
    notices.set('workspace', cancelled ? t.cancelled : t.cancelRequested);
  }, undefined, failedAsNotice);

  // One queueing per measurement at a time; the runs of another measurement may be queued meanwhile.
  const experiments = useKeyedAsyncAction(async (measurementId: number, profileIds: number[]) => {
    const jobs = jobsOf(await cloud.measurements.queueExperimentRuns(measurementId, profileIds));
    mergeJobsIntoCache(client, token, jobs);
    setExperimentJobIds((old) => ({ ...old, [measurementId]: jobs.map((job) => job.id) }));
    const title = data.cloudMeasurements?.find((row) => row.id === measurementId)?.title ?? null;
    notices.set('workspace', t.experimentsQueued(title));
    markStale(client, workspaceKeys.jobs(token), workspaceKeys.resultsOfMode(token, 'EXPERIMENT'));
  }, undefined, failedAsNotice);

  return {
    batchError: runMissingError || clearError,
    runMissingPending: missing.pending,
    clearPending: clear.pending,
    clearArmed,
    cancellingIds: cancel.pending,
    experimentJobIds,
    experimentsQueueingIds: experiments.pending,
    runMissing,
    clearAll,
    cancelJob: (job: AnalysisJob) => cancel.run(job.id),
    runExperiments: (measurementId: number, profileIds: number[]) => experiments.run(measurementId, profileIds),
  };
}
