import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { applyJobEvent } from './jobStream';
import { queryOptions, workspaceKeys, type Cloud } from './queries';
import type { AnalysisJob } from './types';

const T = '2026-05-16T09:00:00Z';
const job = (over: Partial<AnalysisJob>): AnalysisJob => ({ id: 1, status: 'PENDING', runMode: 'EXPERIMENT', version: 1, updatedAt: T, ...over });
const view = { token: 't', tab: 'analysis', isAdmin: false, isExperimentUser: true };

// A job list read whose answer (taken before a change) comes back after the change was pushed.
async function readAcrossEvent(cached: AnalysisJob[], answer: AnalysisJob[], pushed: AnalysisJob[]) {
  const client = new QueryClient();
  client.setQueryData(workspaceKeys.jobs('t'), cached);
  let answerRead!: (jobs: AnalysisJob[]) => void;
  const cloud = { jobs: { jobs: () => new Promise<AnalysisJob[]>((done) => (answerRead = done)) } } as unknown as Cloud;
  const read = queryOptions.jobs(cloud, view, client).queryFn();
  for (const event of pushed) applyJobEvent(client, 't', event);
  answerRead(answer);
  return (await read).map((j) => [j.id, j.status, j.progress ?? null]);
}

describe('a job list read and the events pushed while it was out', () => {
  const pending = [job({ id: 1 }), job({ id: 2 })];
  it.each([
    {
      what: 'a job set running during the read stays running',
      pushed: [job({ id: 2, status: 'RUNNING', progress: 40, version: 2 })],
      answer: pending,
      want: [[1, 'PENDING', null], [2, 'RUNNING', 40]],
    },
    {
      what: 'a job settled during the read stays settled',
      pushed: [job({ id: 1, status: 'SUCCEEDED', progress: 100, version: 2 })],
      answer: pending,
      want: [[1, 'SUCCEEDED', 100], [2, 'PENDING', null]],
    },
    {
      what: 'a newer answer still wins over an older event',
      pushed: [job({ id: 2, status: 'RUNNING', progress: 40, version: 2 })],
      answer: [job({ id: 1 }), job({ id: 2, status: 'RUNNING', progress: 60, version: 3 })],
      want: [[1, 'PENDING', null], [2, 'RUNNING', 60]],
    },
    {
      what: 'the read still decides which jobs exist',
      pushed: [job({ id: 2, status: 'RUNNING', progress: 40, version: 2 })],
      answer: [job({ id: 1 })],
      want: [[1, 'PENDING', null]],
    },
  ])('$what', async ({ pushed, answer, want }) => {
    expect(await readAcrossEvent(pending, answer, pushed)).toEqual(want);
  });
});
