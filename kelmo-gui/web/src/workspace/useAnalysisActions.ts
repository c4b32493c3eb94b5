// Starting, batching, clearing and cancelling analysis jobs, with the frequency range a standard run uses (`useFrequencyRange`).
// Every outcome ends as a notice or in the analysis tab's error line; nothing here throws to a screen.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../cloud/errors';
import { localStoreCommands } from '../native/localStore';
import { localStore, storageKeys } from '../storage/storageKeys';
import { useAsyncAction, useKeyedAsyncAction } from '../ui/useAsyncAction';
import { analysisTexts as t } from './analysisTexts';
import { autoAnalysisProject, projectPath, startsAutomatically } from './autoAnalysis';
import { markStale } from './cacheUpdates';
import {
  emptyTracking,
  effectiveRange,
  preferredTraining,
  sourceKey,
  trainingDefaults,
  withoutJob,
  type ComputeTracking,
} from './computeTracking';
import { buildJobBody, usedFileName } from './jobBuilder';
import { mergeJobsIntoCache } from './jobStream';
import type { Notices } from './notices';
import { queryOptions, workspaceKeys, type WorkspaceView } from './queries';
import type { AnalysisJob, CloudProject, WorkspaceRow } from './types';
import { useFrequencyRange } from './useFrequencyRange';
import type { WorkspaceData } from './useWorkspaceData';
import type { useMeasurementEditing } from './useMeasurementEditing';

// The sync pass as automatic analysis and the local-entry refusal start it (the pool's own seam).
export interface SyncPassOptions {
  includeFailed: boolean;
  includeLocalOnly?: boolean;
  autoStart?: boolean;
}
export type SyncPass = (options: SyncPassOptions) => Promise<void> | void;

export interface AnalysisInput {
  data: WorkspaceData;
  editing: ReturnType<typeof useMeasurementEditing>;
  notices: Notices;
  view: WorkspaceView;
  username: string;
  showTab: (tab: string) => void;
  computeServerId: number | null;
  setSelectedJobId: (id: number | null) => void;
  setSelectedRunId: (id: string | null) => void;
  selectedJobId: number | null;
  syncPass?: SyncPass;
  // Marks pool entries whose upload is to start their analysis, whichever sync pass takes them.
  analyseOnUpload?: (paths: string[]) => void;
}

const isSettledStatus = (status: unknown) => status === 'SUCCEEDED' || status === 'FAILED' || status === 'CANCELLED';
const isJob = (value: unknown): value is AnalysisJob =>
  Boolean(value) && typeof value === 'object' && typeof (value as AnalysisJob).id === 'number';
const jobsOf = (value: unknown): AnalysisJob[] => (Array.isArray(value) ? value.filter(isJob) : []);
const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const noSync: SyncPass = () => {};

export function useAnalysisActions(input: AnalysisInput) {
  const { data, editing, notices, view, username } = input;
  const { cloud, setTracking } = data;
  const client = useQueryClient();
  const token = view.token;
  const syncPass = input.syncPass ?? noSync;

  const preferences = useQuery(queryOptions.preferences(cloud, view));
  const profiles = useQuery(queryOptions.experimentProfiles(cloud, view));
  const profileList = view.isExperimentUser ? profiles.data : undefined;
  const training = useMemo(() => trainingDefaults(profileList), [profileList]);
  const { epochs, learningRate } = preferredTraining(preferences.data);

  const range = useFrequencyRange(username, editing, training);
  const { ranges, currentRange, setCurrentRange } = range;
  const shown = editing.dataset;
  const loaded = range.loaded;

  // The analysis tab's error line, one failure per button; each button's next press clears its own.
  const [startError, setStartError] = useState('');
  const [runMissingError, setRunMissingError] = useState('');
  const [clearError, setClearError] = useState('');
  const [clearArmed, setClearArmed] = useState(false);
  const [experimentJobIds, setExperimentJobIds] = useState<Record<number, number[]>>({});
  // The start notice on show and its job: when the job ends, the notice says how it ended.
  const startNotice = useRef<{ jobId: number; title: string; text: string } | null>(null);
  const { replace: replaceNotice } = notices;
  useEffect(() => {
    const shown = startNotice.current;
    const job = shown && data.jobs.find((j) => j.id === shown.jobId);
    if (!shown || !job || !isSettledStatus(job.status)) return;
    startNotice.current = null;
    replaceNotice('workspace', shown.text, t.jobEnded(shown.title, job.status));
  }, [data.jobs, replaceNotice]);

  const markJobsAndResultsStale = () =>
    markStale(client, workspaceKeys.jobs(token), workspaceKeys.resultsOfMode(token, 'STANDARD'), workspaceKeys.queueSummaries);

  // A new job becomes the followed and selected one; the last batch is over.
  function follow(job: AnalysisJob) {
    setTracking({ trackedComputeJobId: job.id, runMissingBatchJobIds: [] });
    input.setSelectedJobId(job.id);
    input.setSelectedRunId(null);
    mergeJobsIntoCache(client, token, [job]);
    client.setQueryData(workspaceKeys.job(token, job.id), job);
    markJobsAndResultsStale();
  }

  async function createJob(body: unknown): Promise<AnalysisJob> {
    const answer = await cloud.jobs.createJob(body);
    if (!isJob(answer)) throw new Error('The service answered without a job.');
    return answer;
  }

  // The job's body is built when the button is pressed, so a later change of set or range cannot reach it.
  const start = useAsyncAction(
    async (body: unknown) => follow(await createJob(body)),
    () => input.showTab('analysis'),
    (error) => setStartError(errorText(error)),
  );
  function startAnalysis() {
    if (start.pending) return;
    setStartError('');
    const measurementId = editing.selectedMeasurementId;
    if (!loaded) return setStartError(t.noDataset);
    if (measurementId !== null && measurementId < 0) return setStartError(t.stillLocal);
    if (input.computeServerId === null) return setStartError(t.noNode);
    let body: unknown;
    try {
      body = buildJobBody({
        dataset: loaded,
        fileName: shown.sourceName ?? '',
        epochs,
        learningRate,
        freqMin: currentRange[0],
        freqMax: currentRange[1],
        targetFrequencyCount: training.targetFrequencyCount,
        computeServerId: input.computeServerId,
        measurementId: measurementId !== null && measurementId > 0 ? measurementId : null,
      });
    } catch (error) {
      return setStartError(errorText(error));
    }
    start.run(body);
  }

  // The organizer's "Analysis" button and automatic analysis, one start per measurement at a time: the set
  // is read aside and shown only once the job exists, so a failed start leaves the shown measurement and its
  // data as they were.
  const startFor = useKeyedAsyncAction(
    async (id: number, row: WorkspaceRow, automatic: boolean, path: string, computeServerId: number) => {
      const title = row.title;
      const dataset = await editing.readDatasetAside(path, id);
      const range = effectiveRange(ranges, sourceKey(path, row.id), dataset.frequencies, training);
      const stored = data.files.find((file) => file.path === path);
      const body = buildJobBody({
        dataset,
        fileName: usedFileName(stored?.name ?? lastSegment(path)),
        epochs,
        learningRate,
        freqMin: range[0],
        freqMax: range[1],
        targetFrequencyCount: training.targetFrequencyCount,
        computeServerId,
        measurementId: id,
      });
      const job = await createJob(body);
      editing.select(id);
      setCurrentRange(range);
      follow(job);
      const text = automatic ? t.autoStarted(title) : t.started(title);
      notices.set('workspace', text);
      startNotice.current = { jobId: job.id, title, text };
    },
    undefined,
    (error, _id, row) => notices.set('workspace', t.startFailed(row.title, errorText(error))),
  );
  async function startAnalysisFor(row: WorkspaceRow, automatic: boolean) {
    const title = row.title;
    if (!token) return notices.set('workspace', t.signIn);
    if (row.id < 0) {
      notices.set('workspace', t.localEntry(title));
      void Promise.resolve()
        .then(() => syncPass({ includeFailed: true }))
        .catch(() => {});
      return;
    }
    if (input.computeServerId === null) return notices.set('workspace', t.noNode);
    const path = row.sourceDataPath;
    if (!path) return notices.set('workspace', t.noSourcePath(title));
    await startFor.run(row.id, row, automatic, path, input.computeServerId);
  }

  function startDefaultAnalysis(id: number) {
    const row = data.rows.find((r) => r.id === id);
    if (!row) return notices.set('workspace', t.gone);
    void startAnalysisFor(row, false);
  }

  // One cloud measurement after a sync pass uploaded it; the caller (the pass) has already remembered the
  // id, so a measurement is started automatically at most once per page. Never throws.
  async function startAutomaticAnalysis(measurement: WorkspaceRow) {
    try {
      if (!startsAutomatically(measurement.id, data.standardResultFor(measurement) !== null, data.jobs)) return;
      await startAnalysisFor(measurement, true);
    } catch (error) {
      notices.set('workspace', t.autoFailed(errorText(error)));
    }
  }

  function chosenProject(): CloudProject | null {
    const storage = localStore();
    const choice = autoAnalysisProject(storage?.getItem(storageKeys.autoAnalysisProjectId) ?? null, data.projects, data.projectsReadOk);
    if (choice.clearStored) {
      try {
        storage?.removeItem(storageKeys.autoAnalysisProjectId);
      } catch {
        // storage refused: the id is checked again next time
      }
    }
    return choice.project;
  }

  // After a measurement wrote its files into the pool (automatic analysis switched on): the entries go to
  // the chosen project and a sync pass uploads them with automatic start. Never throws.
  async function analyseNewPoolEntries(paths: string[], online = navigator.onLine) {
    if (!online) return notices.set('workspace', t.autoOffline);
    if (!token) return notices.set('workspace', t.autoSignIn);
    if (!username) return notices.set('workspace', t.autoSignInAgain);
    if (input.computeServerId === null) return notices.set('workspace', t.autoNoNode);
    try {
      const project = chosenProject();
      const path = project ? projectPath(project, data.projects ?? []) : null;
      input.analyseOnUpload?.(paths);
      await localStoreCommands.assign(username, paths, project ? String(project.id) : null, path);
      await syncPass({ includeFailed: true, includeLocalOnly: true, autoStart: true });
    } catch (error) {
      notices.set('workspace', t.autoFailed(typeof error === 'string' ? error : errorText(error)));
    }
  }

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
      const followed = jobs.find((job) => job.measurementId === editing.selectedMeasurementId) ?? jobs[0]!;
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
    markJobsAndResultsStale();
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

  function openAnalysis(measurementId: number | null) {
    if (measurementId !== null && data.rows.some((row) => row.id === measurementId)) editing.select(measurementId);
    input.showTab('analysis');
  }

  return {
    analysisDatasetLoaded: loaded !== null,
    currentRange,
    setCurrentRange: range.editRange,
    frequencyRanges: ranges,
    setFrequencyRanges: range.saveRanges,
    currentRangeKey: range.currentKey,
    trainingDefaults: training,
    analysisError: startError || runMissingError || clearError,
    startPending: start.pending,
    runMissingPending: missing.pending,
    clearPending: clear.pending,
    clearArmed,
    cancellingIds: cancel.pending,
    // The latest start still under way is the one the organizer marks.
    defaultAnalysisPendingId: startFor.pending.at(-1) ?? null,
    experimentJobIds,
    experimentsQueueingIds: experiments.pending,
    startAnalysis,
    startAnalysisFor,
    startDefaultAnalysis,
    startAutomaticAnalysis,
    analyseNewPoolEntries,
    runMissing,
    clearAll,
    cancelJob: (job: AnalysisJob) => cancel.run(job.id),
    runExperiments: (measurementId: number, profileIds: number[]) => experiments.run(measurementId, profileIds),
    openAnalysis,
  };
}
