import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { applyJobEvent } from './jobStream';
import { workspaceKeys } from './queries';
import type { AnalysisJob } from './types';

const T = '2026-05-16T09:00:00Z';
const job = (over: Partial<AnalysisJob>): AnalysisJob => ({ id: 1, status: 'RUNNING', runMode: 'STANDARD', version: 1, updatedAt: T, ...over });

function cache() {
  const client = new QueryClient();
  client.setQueryData(workspaceKeys.jobs('t'), [job({ progress: 40 })]);
  client.setQueryData(workspaceKeys.job('t', 1), job({ progress: 40 }));
  client.setQueryData(workspaceKeys.queueSummary('t', 2), { runningCount: 1, queuedCount: 0 });
  client.setQueryData(workspaceKeys.results('t', 'STANDARD'), []);
  client.setQueryData(workspaceKeys.results('t', 'EXPERIMENT', 4), []);
  return client;
}
const stale = (client: QueryClient, key: readonly unknown[]) => client.getQueryState(key)?.isInvalidated ?? false;

describe('applying a pushed job', () => {
  it('a SUCCEEDED record replaces the running one, marks summaries and standard results stale', () => {
    const client = cache();
    applyJobEvent(client, 't', job({ status: 'SUCCEEDED' }));
    expect(client.getQueryData<AnalysisJob[]>(workspaceKeys.jobs('t'))![0]!.status).toBe('SUCCEEDED');
    expect(client.getQueryData<AnalysisJob>(workspaceKeys.job('t', 1))!.status).toBe('SUCCEEDED');
    expect(stale(client, workspaceKeys.queueSummary('t', 2))).toBe(true);
    expect(stale(client, workspaceKeys.results('t', 'STANDARD'))).toBe(true);
    expect(stale(client, workspaceKeys.results('t', 'EXPERIMENT', 4))).toBe(false);
  });

  it('an older record leaves the list and the job entry as they were', () => {
    const client = cache();
    applyJobEvent(client, 't', job({ version: 0, status: 'PENDING' }));
    expect(client.getQueryData<AnalysisJob[]>(workspaceKeys.jobs('t'))![0]!.status).toBe('RUNNING');
    expect(client.getQueryData<AnalysisJob>(workspaceKeys.job('t', 1))!.progress).toBe(40);
  });

  it('progress alone keeps the summaries; another token is untouched', () => {
    const client = cache();
    client.setQueryData(workspaceKeys.jobs('other'), []);
    applyJobEvent(client, 't', job({ version: 2, progress: 60 }));
    expect(stale(client, workspaceKeys.queueSummary('t', 2))).toBe(false);
    expect(client.getQueryData(workspaceKeys.jobs('other'))).toEqual([]);
  });

  it('ignores a message that is no job record', () => {
    const client = cache();
    applyJobEvent(client, 't', { status: 'SUCCEEDED' });
    expect(client.getQueryData<AnalysisJob[]>(workspaceKeys.jobs('t'))).toHaveLength(1);
  });
});
