// The workspace's server data for every screen: the cache entries that are always read, and the picks the
// screens share (job list with the separately read jobs, the shown job, the selected result).

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { none } from '../ui/stableValues';
import { useCloud } from '../cloud/useCloud';
import { statusOf } from '../cloud/errors';
import { readTracking, withoutJob, writeTracking, type ComputeTracking } from './computeTracking';
import {
  activeJobByMeasurement,
  bubbleJobs,
  isWaitingStandardOrUnmarked,
  jobsOfInterest,
  shownJob,
  succeededSince,
  workspaceJobs,
} from './jobMerge';
import { queryOptions, type WorkspaceView } from './queries';
import { markResultsStale } from './jobStream';
import { defaultAnalysisIds } from './picks';
import { usePerUserRecord } from './usePerUserRecord';
import type { LocalMeasurementRecord, ProjectSnapshotRecord } from '../native/records.generated';
import { poolRows, workspaceProjects } from './sync/rules';
import { latestResultFor } from './resultMatch';
import type { AnalysisResult, CloudProject, WorkspaceRow } from './types';

export interface WorkspaceDataInput {
  view: WorkspaceView;
  username: string;
  // The local pool, whose assigned entries are shown as rows (negative ids) beside the cloud records, and
  // the cached project snapshots shown while the cloud's project list has not been read (offline).
  pool: LocalMeasurementRecord[];
  snapshots: ProjectSnapshotRecord[];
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
  const [tracking, updateTracking] = usePerUserRecord(input.username, readTracking, writeTracking);
  const setTracking = (next: ComputeTracking | ((old: ComputeTracking) => ComputeTracking)) =>
    updateTracking(typeof next === 'function' ? next : () => next);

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

  // A job that succeeded, whichever read or event says so (its own poll, the list's, the stream), makes its
  // run mode's results stale at once: its result is not left to the next timed read of the results (30 s
  // once nothing waits). The jobs of the first list read are only noted, their results being read with them.
  const statusSeen = useRef<Map<number, string> | null>(null);
  const listRead = jobList.data !== undefined;
  useEffect(() => {
    if (!listRead) return;
    const previous = statusSeen.current;
    statusSeen.current = new Map(jobs.map((job) => [job.id, job.status]));
    if (previous === null) return;
    for (const mode of succeededSince(previous, jobs)) markResultsStale(client, view.token, mode);
  }, [jobs, listRead, client, view.token]);

  // A tracked job the service no longer knows (deleted, or gone while the page was closed) is dropped, so
  // it is not asked for again and again.
  const trackedId = tracking.trackedComputeJobId;
  useEffect(() => {
    if (trackedId !== null && statusOf(trackedJob.error) === 404) setTracking((old) => withoutJob(old, trackedId));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new error of the tracked job decides; setTracking is a new function each render that only writes the tracking
  }, [trackedJob.error, trackedId]);

  const shownProjects = useMemo(() => workspaceProjects(projects.data, input.snapshots), [projects.data, input.snapshots]);
  const rows = useMemo(
    () => [...(measurements.data ?? []), ...poolRows(input.pool, measurements.data, shownProjects ?? [])],
    [measurements.data, input.pool, shownProjects],
  );
  const results = useMemo(() => {
    const byRun = new Map<string, AnalysisResult>();
    for (const r of standardResults.data ?? []) byRun.set(r.runId, r);
    for (const r of experimentResults.data ?? []) byRun.set(r.runId, r);
    return [...byRun.values()];
  }, [standardResults.data, experimentResults.data]);

  // What the screens are given is made again only when what it is made of changes, so a change elsewhere
  // (a selection) leaves the records' members as they were and their readers unrendered.
  const trackedRecord = trackedJob.data;
  const shown = useMemo(
    () => shownJob(jobs, tracking.trackedComputeJobId, trackedRecord, interest),
    [jobs, tracking.trackedComputeJobId, trackedRecord, interest],
  );
  const bubble = useMemo(() => bubbleJobs(jobs, interest), [jobs, interest]);
  const active = useMemo(() => activeJobByMeasurement(jobs), [jobs]);
  const measurementList = measurements.data;
  const standardList = standardResults.data;
  const defaultIds = useMemo(
    () => defaultAnalysisIds(measurementList ?? none, standardList ?? none, activeJobByMeasurement(jobs, isWaitingStandardOrUnmarked)),
    [measurementList, standardList, jobs],
  );
  const standardResultFor = useCallback(
    (row: WorkspaceRow | undefined) => latestResultFor(row, standardList ?? none),
    [standardList],
  );

  return {
    cloud,
    measurementsLoaded: measurements.data !== undefined,
    cloudMeasurements: measurements.data,
    rows,
    projects: shownProjects,
    cloudProjects: projects.data as CloudProject[] | undefined,
    projectsReadOk: projects.status === 'success',
    files: files.data ?? none,
    images: images.data ?? none,
    jobs,
    jobListError: jobList.error,
    queueSummary: queueSummary.data,
    queueSummaryLoaded: queueSummary.data !== undefined,
    computeServers: computeServers.data ?? none,
    computeServersError: computeServers.error,
    computeServersLoading: computeServers.isLoading,
    results,
    selectedResult: selectedResult.data ?? results.find((r) => r.runId === input.selectedRunId) ?? null,
    tracking,
    setTracking,
    shownJob: shown,
    bubbleJobs: bubble,
    activeJobs: active,
    defaultAnalysisMeasurementIds: defaultIds,
    standardResultFor,
  };
}

export type WorkspaceData = ReturnType<typeof useWorkspaceData>;
