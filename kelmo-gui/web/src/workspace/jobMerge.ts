// Which of two records of one job is the newer, and the job lists built from reads and pushed events with
// that rule, so a late poll answer never undoes a newer event.

import type { AnalysisJob, JobQueueSummary } from './types';

const waiting = (job: AnalysisJob) => job.status === 'RUNNING' || job.status === 'PENDING';

// Active in the workspace's sense: a standard job that runs or waits (an absent run mode does not count).
export function isActiveJob(job: AnalysisJob): boolean {
  return job.runMode === 'STANDARD' && waiting(job);
}

// A standard job or result: an absent run mode counts as standard.
export const isStandardMode = (runMode: string | null | undefined) => (runMode ?? 'STANDARD') === 'STANDARD';

function timeOf(job: AnalysisJob): number {
  const text = job.updatedAt ?? job.finishedAt ?? job.createdAt;
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : -Infinity;
}

// True when `next` should replace `old`. On equal version and time a running or waiting record of any run
// mode counts as active: an experiment job that has settled must not yield to its own earlier progress.
export function isNewerJob(old: AnalysisJob | undefined, next: AnalysisJob): boolean {
  if (!old) return true;
  const oldVersion = old.version ?? -1;
  const nextVersion = next.version ?? -1;
  if (nextVersion !== oldVersion) return nextVersion > oldVersion;
  const oldTime = timeOf(old);
  const nextTime = timeOf(next);
  if (nextTime !== oldTime) return nextTime > oldTime;
  if (waiting(old) && !waiting(next)) return true;
  if (waiting(next) && !waiting(old)) return false;
  return (next.progress ?? -Infinity) > (old.progress ?? -Infinity);
}

export const pickNewer = (old: AnalysisJob | undefined, next: AnalysisJob): AnalysisJob =>
  isNewerJob(old, next) ? next : old!;

function createdTime(job: AnalysisJob): number {
  const text = job.updatedAt ?? job.createdAt;
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : -Infinity;
}

// Newest first by `updatedAt`, else `createdAt`.
export function sortJobs(jobs: AnalysisJob[]): AnalysisJob[] {
  return [...jobs].sort((a, b) => createdTime(b) - createdTime(a));
}

// Merges records into a list: each replaces its job's record only when newer; unknown jobs join.
export function mergeJobs(list: AnalysisJob[] | undefined, incoming: AnalysisJob[]): AnalysisJob[] {
  const byId = new Map((list ?? []).map((job) => [job.id, job]));
  for (const job of incoming) byId.set(job.id, pickNewer(byId.get(job.id), job));
  return sortJobs([...byId.values()]);
}

// A fresh read of the job list: the read decides which jobs exist, the cached records win where newer.
export function mergeJobRead(cached: AnalysisJob[] | undefined, read: AnalysisJob[]): AnalysisJob[] {
  const byId = new Map((cached ?? []).map((job) => [job.id, job]));
  return sortJobs(read.map((job) => pickNewer(byId.get(job.id), job)));
}

// The steps a pushed job record takes on the cached list; `statusChanged` says whether queue summaries go stale.
export function applyPushedJob(
  list: AnalysisJob[] | undefined,
  job: AnalysisJob,
): { list: AnalysisJob[]; statusChanged: boolean } {
  const known = (list ?? []).find((entry) => entry.id === job.id);
  return { list: mergeJobs(list, [job]), statusChanged: !known || known.status !== job.status };
}

// The cached list with the separately read selected and tracked jobs merged in.
export function workspaceJobs(list: AnalysisJob[] | undefined, extra: Array<AnalysisJob | undefined>): AnalysisJob[] {
  return mergeJobs(list, extra.filter((job): job is AnalysisJob => Boolean(job)));
}

export function jobsOfInterest(summary: JobQueueSummary | undefined, tracked: number | null, batch: number[]): Set<number> {
  const ids = new Set<number>(batch);
  for (const entry of summary?.userJobs ?? []) ids.add(entry.jobId);
  if (tracked !== null) ids.add(tracked);
  return ids;
}

function creationTime(job: AnalysisJob): number {
  const text = job.createdAt ?? job.updatedAt;
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : Infinity;
}

// The job the analysis screens show as selected.
export function shownJob(
  jobs: AnalysisJob[],
  trackedId: number | null,
  trackedRecord: AnalysisJob | undefined,
  interest: Set<number>,
): AnalysisJob | null {
  if (trackedId !== null) {
    const tracked = jobs.find((job) => job.id === trackedId) ?? trackedRecord;
    if (tracked) return tracked;
  }
  const candidates = jobs
    .filter((job) => isActiveJob(job) && interest.has(job.id))
    .sort(
      (a, b) =>
        Number(b.status === 'RUNNING') - Number(a.status === 'RUNNING') ||
        creationTime(a) - creationTime(b) ||
        a.id - b.id,
    );
  // Running sorts first, so the first candidate is the first running job when there is one.
  return candidates[0] ?? null;
}

// The floating bubble's jobs: every settled job and the active ones of interest.
export function bubbleJobs(jobs: AnalysisJob[], interest: Set<number>): AnalysisJob[] {
  return jobs.filter((job) => !isActiveJob(job) || interest.has(job.id));
}

// Waiting or running as a standard job, where an absent run mode counts as standard: what keeps a
// measurement off the missing-analysis list and away from a second automatic start.
export const isWaitingStandardOrUnmarked = (job: AnalysisJob) => waiting(job) && isStandardMode(job.runMode);

// For each measurement the newest job that `counts` (by default an active standard job).
export function activeJobByMeasurement(
  jobs: AnalysisJob[],
  counts: (job: AnalysisJob) => boolean = isActiveJob,
): Map<number, AnalysisJob> {
  const map = new Map<number, AnalysisJob>();
  for (const job of sortJobs(jobs)) {
    if (!counts(job) || job.measurementId == null || map.has(job.measurementId)) continue;
    map.set(job.measurementId, job);
  }
  return map;
}

// The run modes whose results a new look at the jobs calls for: a job that has succeeded since the last look
// (`seen`, each job's status then), a job first seen already succeeded among them (created and finished
// between two reads).
export function succeededSince(seen: ReadonlyMap<number, string>, jobs: AnalysisJob[]): Array<'STANDARD' | 'EXPERIMENT'> {
  const modes = new Set<'STANDARD' | 'EXPERIMENT'>();
  for (const job of jobs) {
    if (job.status === 'SUCCEEDED' && seen.get(job.id) !== 'SUCCEEDED') modes.add(isStandardMode(job.runMode) ? 'STANDARD' : 'EXPERIMENT');
  }
  return [...modes];
}
