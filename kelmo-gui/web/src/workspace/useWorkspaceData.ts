// The workspace's server data for every screen: the cache entries that are always read, and the picks the
// screens share (job list with the separately read jobs, the shown job, the selected result).

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useCloud } from '../cloud/useCloud';
import { localStore } from '../storage/storageKeys';
import { emptyTracking, readTracking, writeTracking, type ComputeTracking } from './computeTracking';
import { activeJobByMeasurement, bubbleJobs, jobsOfInterest, shownJob, workspaceJobs } from './jobMerge';
import { queryOptions, type WorkspaceView } from './queries';
import { markResultsStale } from './jobStream';
import { defaultAnalysisIds } from './picks';
import { latestResultFor } from './resultMatch';
import type { AnalysisResult, CloudProject, WorkspaceRow } from './types';

export interface WorkspaceDataInput {
  view: WorkspaceView;
  username: string;
  // Local pool rows (negative ids) shown beside the cloud records.
  poolRows: WorkspaceRow[];
  selectedMeasurementId: number | null;
  selectedJobId: number | null;
  selectedRunId: string | null;
  computeServerId: number | null;
}

export function useWorkspaceData(input: WorkspaceDataInput) {
  const cloud = useCloud();
  const client = useQueryClient();
  const { view } = input;

  // Job tracking is the signed-in user's own; another user's record is untouched.
  const [tracking, setTrackingState] = useState<ComputeTracking>(emptyTracking);
  useEffect(() => setTrackingState(readTracking(localStore(), input.username)), [input.username]);
  const setTracking = (next: ComputeTracking) => {
    setTrackingState(next);
    writeTracking(localStore(), input.username, next);
  };

  const measurements = useQuery(queryOptions.measurements(cloud, view));
  const projects = useQuery(queryOptions.projects(cloud, view));
  const files = useQuery(queryOptions.files(cloud, view));
  const images = useQuery(queryOptions.images(cloud, view));
  const jobList = useQuery(queryOptions.jobs(cloud, view, client));
  const selectedJob = useQuery(queryOptions.job(cloud, view, client, input.selectedJobId));
  const trackedJob = useQuery(queryOptions.job(cloud, view, client, tracking.trackedComputeJobId));
  const queueSummary = useQuery(queryOptions.queueSummary(cloud, view, input.computeServerId));
  const standardResults = useQuery(queryOptions.standardResults(cloud, view, jobList.data));
  const experimentResults = useQuery(
    queryOptions.experimentResults(cloud, view, jobList.data, input.selectedMeasurementId),
  );
  const selectedResult = useQuery(queryOptions.result(cloud, view, input.selectedRunId));
  const computeServers = useQuery(queryOptions.computeServers(cloud, view));

  const jobs = useMemo(
    () => workspaceJobs(jobList.data, [selectedJob.data, trackedJob.data]),
    [jobList.data, selectedJob.data, trackedJob.data],
  );
  const interest = useMemo(
    () => jobsOfInterest(queueSummary.data, tracking.trackedComputeJobId, tracking.runMissingBatchJobIds),
    [queueSummary.data, tracking],
  );

  // A tracked job that finished makes its run mode's results stale, once per job and change.
  const finishedSeen = useRef<string | null>(null);
  useEffect(() => {
    const job = trackedJob.data;
    if (!job || job.status !== 'SUCCEEDED') return;
    const mark = `${job.id}:${job.updatedAt ?? job.finishedAt ?? job.status}`;
    if (finishedSeen.current === mark) return;
    finishedSeen.current = mark;
    markResultsStale(client, view.token, job.runMode);
  }, [trackedJob.data, client, view.token]);

  const rows = useMemo(() => [...(measurements.data ?? []), ...input.poolRows], [measurements.data, input.poolRows]);
  const results = useMemo(() => {
    const byRun = new Map<string, AnalysisResult>();
    for (const r of standardResults.data ?? []) byRun.set(r.runId, r);
    for (const r of experimentResults.data ?? []) byRun.set(r.runId, r);
    return [...byRun.values()];
  }, [standardResults.data, experimentResults.data]);

  return {
    cloud,
    measurementsLoaded: measurements.data !== undefined,
    cloudMeasurements: measurements.data,
    rows,
    projects: projects.data as CloudProject[] | undefined,
    files: files.data ?? [],
    images: images.data ?? [],
    jobs,
    jobListError: jobList.error,
    queueSummary: queueSummary.data,
    computeServers: computeServers.data ?? [],
    computeServersError: computeServers.error,
    results,
    selectedResult: selectedResult.data ?? results.find((r) => r.runId === input.selectedRunId) ?? null,
    tracking,
    setTracking,
    shownJob: shownJob(jobs, tracking.trackedComputeJobId, trackedJob.data, interest),
    bubbleJobs: bubbleJobs(jobs, interest),
    activeJobs: activeJobByMeasurement(jobs),
    defaultAnalysisMeasurementIds: defaultAnalysisIds(measurements.data ?? [], standardResults.data ?? [], activeJobByMeasurement(jobs)),
    standardResultFor: (row: WorkspaceRow | undefined) =>
      latestResultFor(row, standardResults.data ?? []),
  };
}

export type WorkspaceData = ReturnType<typeof useWorkspaceData>;
