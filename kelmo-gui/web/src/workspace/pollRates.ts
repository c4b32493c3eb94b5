// How often each workspace list is read again: functions of the data and the shown tab. `false` means not
// on a timer.

import type { AnalysisJob, JobQueueSummary } from './types';

export type PollRate = number | false;

const anyWaiting = (jobs: AnalysisJob[] | undefined) =>
  (jobs ?? []).some((job) => job.status === 'RUNNING' || job.status === 'PENDING');

export function jobsPollRate(jobs: AnalysisJob[] | undefined, tab: string): PollRate {
  if (anyWaiting(jobs)) return 2_000;
  return tab === 'analysis' ? 30_000 : false;
}

export function queueSummaryPollRate(summary: JobQueueSummary | undefined): PollRate {
  return summary && (summary.runningCount > 0 || summary.queuedCount > 0) ? 3_000 : 10_000;
}

export function standardResultsPollRate(jobs: AnalysisJob[] | undefined, tab: string): PollRate {
  if (anyWaiting(jobs)) return 3_000;
  return tab === 'analysis' ? 30_000 : false;
}

export function experimentResultsPollRate(jobs: AnalysisJob[] | undefined, measurementId: number, tab: string): PollRate {
  const running = (jobs ?? []).some(
    (job) =>
      job.runMode === 'EXPERIMENT' &&
      job.measurementId === measurementId &&
      (job.status === 'RUNNING' || job.status === 'PENDING'),
  );
  if (running) return 3_000;
  return tab === 'analysis' ? 30_000 : false;
}

// A single job: fast while it runs, waits or has not been read; a read that failed waits 5 s, so a job the
// service refuses is not asked for every second.
export function jobPollRate(job: AnalysisJob | undefined, failed: boolean): PollRate {
  if (failed) return 5_000;
  if (!job || job.status === 'RUNNING' || job.status === 'PENDING') return 1_000;
  return 5_000;
}
