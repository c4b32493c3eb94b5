// What a pushed job record does to the cache: the list and the job's own entry change only through the
// newer rule, queue summaries go stale when a status changed, and a finished job's results are read again.

import type { QueryClient } from '@tanstack/react-query';
import { applyPushedJob, isNewerJob, isStandardMode } from './jobMerge';
import { workspaceKeys } from './queries';
import type { AnalysisJob } from './types';

const isJobRecord = (value: unknown): value is AnalysisJob =>
  Boolean(value) && typeof value === 'object' && typeof (value as AnalysisJob).id === 'number';

export function applyJobEvent(client: QueryClient, token: string, pushed: unknown) {
  if (!isJobRecord(pushed)) return;
  const listKey = workspaceKeys.jobs(token);
  const { list, statusChanged } = applyPushedJob(client.getQueryData<AnalysisJob[]>(listKey), pushed);
  client.setQueryData(listKey, list);
  const jobKey = workspaceKeys.job(token, pushed.id);
  const held = client.getQueryData<AnalysisJob>(jobKey);
  if (held && isNewerJob(held, pushed)) client.setQueryData(jobKey, pushed);
  if (statusChanged) void client.invalidateQueries({ queryKey: workspaceKeys.queueSummaries });
  if (pushed.status === 'SUCCEEDED') markResultsStale(client, token, pushed.runMode);
}

export function markResultsStale(client: QueryClient, token: string, runMode: string | null | undefined) {
  const mode = isStandardMode(runMode) ? 'STANDARD' : 'EXPERIMENT';
  void client.invalidateQueries({ queryKey: workspaceKeys.resultsOfMode(token, mode), refetchType: 'active' });
}

// Merges records an action returned (step 2 for each).
export function mergeJobsIntoCache(client: QueryClient, token: string, jobs: AnalysisJob[]) {
  const key = workspaceKeys.jobs(token);
  let list = client.getQueryData<AnalysisJob[]>(key);
  for (const job of jobs) list = applyPushedJob(list, job).list;
  client.setQueryData(key, list ?? []);
}
