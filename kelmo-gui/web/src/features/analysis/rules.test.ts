import { describe, expect, it } from 'vitest';
import type { DisplayedJob } from '../../ui/jobDisplay';
import { emptyNodeText, queueFocus, queueJobs, shownNodes } from './rules';

const job = (id: number, over: Partial<DisplayedJob> = {}): DisplayedJob => ({
  id, status: 'PENDING', runMode: 'STANDARD', createdAt: `2026-05-16T10:0${id}:00Z`, ...over,
});

describe('queue panel list', () => {
  const jobs = [
    job(1),
    job(2, { status: 'RUNNING' }),
    job(3, { runMode: null }),
    job(4, { runMode: 'EXPERIMENT' }),
    job(5, { status: 'SUCCEEDED' }),
    job(6),
  ];
  it('lists active jobs whose mode is exactly standard, running first, then oldest', () => {
    expect(queueJobs(jobs, undefined, null).map((j) => j.id)).toEqual([2, 1, 6]);
  });
  it('keeps only the user jobs once the summary is known, plus the followed job', () => {
    expect(queueJobs(jobs, { userJobs: [{ jobId: 6 }] }, null).map((j) => j.id)).toEqual([6]);
    expect(queueJobs(jobs, { userJobs: [] }, jobs[0]!).map((j) => j.id)).toEqual([1]);
    expect(queueJobs(jobs, { userJobs: [] }, jobs[4]!).map((j) => j.id)).toEqual([]);
  });
  it('focuses the followed job when none runs, and the followed job on an empty list', () => {
    const waiting = [job(1), job(6)];
    expect(queueFocus(waiting, null, waiting[1]!)?.id).toBe(6);
    expect(queueFocus(waiting, null, null)?.id).toBe(1);
    expect(queueFocus([], null, job(5, { status: 'SUCCEEDED' }))?.id).toBe(5);
  });
  it('moves the focus to the waiting job once it runs and the running one settled', () => {
    const first = [job(1), job(2, { status: 'RUNNING' })];
    expect(queueFocus(first, null, null)?.id).toBe(2);
    expect(queueFocus([job(1, { status: 'RUNNING' })], 2, null)?.id).toBe(1);
  });
});

describe('node picker', () => {
  it.each([
    ['hides offline and failing nodes', [{ id: 1, name: 'a', status: 'OFFLINE' }, { id: 2, name: 'b', status: 'NORMAL' }, { id: 3, name: 'c', status: 'ERROR' }, { id: 4, name: 'd', status: 'BUSY' }], [2, 4]],
    ['shows all when none else is left', [{ id: 1, name: 'a', status: 'OFFLINE' }, { id: 3, name: 'c', status: 'ERROR' }], [1, 3]],
    ['skips records without an id', [{ name: 'x' }, null, { id: 2, name: 'b', status: 'NORMAL' }], [2]],
  ])('%s', (_what, servers, ids) => {
    expect(shownNodes(servers).map((n) => n.id)).toEqual(ids);
  });
  it('says why the list is empty', () => {
    expect(['loading', 'failed', 'ready'].map((s) => emptyNodeText(s as 'loading'))).toEqual(['Loading nodes…', 'Nodes unavailable', 'No nodes']);
  });
});
