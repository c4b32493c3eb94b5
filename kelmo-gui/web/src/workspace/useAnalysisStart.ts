// Starting analysis jobs: the shown measurement's from the analysis tab, and one measurement's from the
// organizer or automatic analysis. A new job becomes the followed and selected one, and its start notice
// says how it ended once it has.

import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../cloud/errors';
import { useAsyncAction, useKeyedAsyncAction } from '../ui/useAsyncAction';
import { isJob, isSettledStatus, markJobsAndResultsStale, noSync, type AnalysisInput, type JobSettings } from './analysisJobs';
import { analysisTexts as t } from './analysisTexts';
import { startsAutomatically } from './autoAnalysis';
import { effectiveRange, sourceKey } from './computeTracking';
import { buildJobBody, usedFileName } from './jobBuilder';
import { mergeJobsIntoCache } from './jobStream';
import { workspaceKeys } from './queries';
import type { AnalysisJob, WorkspaceRow } from './types';
import type { useFrequencyRange } from './useFrequencyRange';

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function useAnalysisStart(input: AnalysisInput, settings: JobSettings, range: ReturnType<typeof useFrequencyRange>) {
  const { data, editing, notices, view } = input;
  const { cloud, setTracking } = data;
  const { epochs, learningRate, training } = settings;
  const { ranges, currentRange, setCurrentRange, loaded } = range;
  const client = useQueryClient();
  const token = view.token;
  const syncPass = input.syncPass ?? noSync;
  const [startError, setStartError] = useState('');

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

  // A new job becomes the followed and selected one; the last batch is over.
  function follow(job: AnalysisJob) {
    setTracking({ trackedComputeJobId: job.id, runMissingBatchJobIds: [] });
    input.setSelectedJobId(job.id);
    input.setSelectedRunId(null);
    mergeJobsIntoCache(client, token, [job]);
    client.setQueryData(workspaceKeys.job(token, job.id), job);
    markJobsAndResultsStale(client, token);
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
    const measurementId = editing.selection.selectedMeasurementId;
    if (!loaded) return setStartError(t.noDataset);
    if (measurementId !== null && measurementId < 0) return setStartError(t.stillLocal);
    if (input.computeServerId === null) return setStartError(t.noNode);
    let body: unknown;
    try {
      body = buildJobBody({
        dataset: loaded,
        fileName: editing.selection.dataset.sourceName ?? '',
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
      const dataset = await editing.actions.readDatasetAside(path, id);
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
      editing.actions.select(id);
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

  return {
    startError,
    startPending: start.pending,
    // The latest start still under way is the one the organizer marks.
    defaultAnalysisPendingId: startFor.pending.at(-1) ?? null,
    startAnalysis,
    startAnalysisFor,
    startDefaultAnalysis,
    startAutomaticAnalysis,
  };
}
