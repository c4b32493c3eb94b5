import { describe, expect, it } from 'vitest';
import { applyPushedJob, isNewerJob, mergeJobRead, shownJob, succeededSince } from './jobMerge';
import { jobPollRate, jobsPollRate, queueSummaryPollRate, standardResultsPollRate } from './pollRates';
import type { AnalysisJob } from './types';

const T1 = '2026-05-16T09:00:00Z';
const T2 = '2026-05-16T09:00:05Z';
const job = (over: Partial<AnalysisJob>): AnalysisJob => ({ id: 1, status: 'RUNNING', runMode: 'STANDARD', ...over });

describe('newer rule', () => {
  it.each([
    ['higher version wins over a later time', job({ version: 1, updatedAt: T2 }), job({ version: 2, updatedAt: T1 }), true],
    ['lower version loses', job({ version: 3 }), job({ version: 2, status: 'SUCCEEDED' }), false],
    ['absent version counts as -1', job({}), job({ version: 0 }), true],
    ['absent version loses to version 0', job({ version: 0 }), job({}), false],
    ['later time wins at equal version', job({ version: 1, updatedAt: T1 }), job({ version: 1, updatedAt: T2 }), true],
    ['finishedAt stands in for updatedAt', job({ version: 1, finishedAt: T2 }), job({ version: 1, createdAt: T1 }), false],
    ['absent time loses to a time', job({ version: 1, updatedAt: T1 }), job({ version: 1 }), false],
    ['RUNNING 40 % then SUCCEEDED: settled wins', job({ version: 1, updatedAt: T1, progress: 40 }), job({ version: 1, updatedAt: T1, status: 'SUCCEEDED' }), true],
    ['SUCCEEDED then RUNNING 40 %: settled stays', job({ version: 1, updatedAt: T1, status: 'SUCCEEDED' }), job({ version: 1, updatedAt: T1, progress: 40 }), false],
    ['an experiment job that settled never yields to its running record', job({ runMode: 'EXPERIMENT', status: 'FAILED' }), job({ runMode: 'EXPERIMENT', progress: 90 }), false],
    ['a job without run mode counts as active in the tie', job({ runMode: null, progress: 10 }), job({ runMode: null, status: 'CANCELLED' }), true],
    ['both active: higher progress wins', job({ progress: 40 }), job({ progress: 60 }), true],
    ['both active: equal progress keeps the old', job({ progress: 40 }), job({ progress: 40 }), false],
    ['both settled: lower progress keeps the old', job({ status: 'SUCCEEDED', progress: 100 }), job({ status: 'FAILED', progress: 20 }), false],
  ])('%s', (_name, old, next, expected) => {
    expect(isNewerJob(old, next)).toBe(expected);
  });

  it('takes a record missing from the map', () => {
    expect(isNewerJob(undefined, job({}))).toBe(true);
  });
});

describe('job lists', () => {
  it('a late poll keeps the newer pushed record, and the read decides which jobs exist', () => {
    const cached = [job({ id: 1, version: 3, status: 'SUCCEEDED' }), job({ id: 2, version: 1 })];
    const read = [job({ id: 1, version: 2, status: 'RUNNING' }), job({ id: 3, version: 0 })];
    const merged = mergeJobRead(cached, read);
    expect(merged.map((j) => [j.id, j.status])).toEqual([
      [1, 'SUCCEEDED'],
      [3, 'RUNNING'],
    ]);
  });

  it('a pushed record marks a status change for new jobs and changed statuses only', () => {
    const list = [job({ id: 1, version: 1 })];
    expect(applyPushedJob(list, job({ id: 1, version: 2, progress: 50 })).statusChanged).toBe(false);
    expect(applyPushedJob(list, job({ id: 1, version: 2, status: 'SUCCEEDED' })).statusChanged).toBe(true);
    expect(applyPushedJob(list, job({ id: 9 })).statusChanged).toBe(true);
  });

  it('sorts by updatedAt, else createdAt, newest first', () => {
    const { list } = applyPushedJob([job({ id: 1, createdAt: T1 })], job({ id: 2, updatedAt: T2 }));
    expect(list.map((j) => j.id)).toEqual([2, 1]);
  });
});

describe('selected job', () => {
  const jobs = [
    job({ id: 5, status: 'PENDING', createdAt: T1 }),
    job({ id: 6, status: 'RUNNING', createdAt: T2 }),
    job({ id: 7, status: 'RUNNING', createdAt: T1 }),
    job({ id: 8, status: 'SUCCEEDED' }),
  ];
  it.each([
    ['the tracked job, even when settled', 8, new Set([5, 6, 7]), 8],
    ['the oldest running job of interest', null, new Set([5, 6, 7]), 7],
    ['running before pending', null, new Set([5, 6]), 6],
    ['pending when nothing runs', null, new Set([5]), 5],
    ['nothing outside the jobs of interest', null, new Set<number>(), null],
    ['the separately read record of a tracked job not in the list', 42, new Set<number>(), 42],
  ])('%s', (_name, tracked, interest, expected) => {
    const record = tracked === 42 ? job({ id: 42 }) : undefined;
    expect(shownJob(jobs, tracked, record, interest)?.id ?? null).toBe(expected);
  });
});

describe('poll rates', () => {
  it.each([
    [[job({ status: 'RUNNING' })], 'projects', 2_000],
    [[job({ status: 'PENDING', runMode: 'EXPERIMENT' })], 'projects', 2_000],
    [[job({ status: 'SUCCEEDED' })], 'analysis', 30_000],
    [[job({ status: 'SUCCEEDED' })], 'measurement', false],
    [undefined, 'measurement', false],
  ] as const)('job list %#', (jobs, tab, expected) => {
    expect(jobsPollRate(jobs as unknown as AnalysisJob[] | undefined, tab)).toBe(expected);
    expect(standardResultsPollRate(jobs as unknown as AnalysisJob[] | undefined, tab)).toBe(expected === 2_000 ? 3_000 : expected);
  });

  it.each([
    [undefined, false, 1_000],
    [job({ status: 'PENDING' }), false, 1_000],
    [job({ status: 'SUCCEEDED' }), false, 5_000],
    [undefined, true, 5_000],
    [job({ status: 'RUNNING' }), true, 5_000],
  ])('single job %#', (record, failed, expected) => {
    expect(jobPollRate(record, failed)).toBe(expected);
  });

  it('queue summary: 3 s while something runs or waits, else 10 s', () => {
    expect(queueSummaryPollRate({ runningCount: 0, queuedCount: 2 })).toBe(3_000);
    expect(queueSummaryPollRate({ runningCount: 0, queuedCount: 0 })).toBe(10_000);
    expect(queueSummaryPollRate(undefined)).toBe(10_000);
  });
});

describe('jobs that succeeded since the last look', () => {
  const seen = new Map<number, string>([
    [1, 'RUNNING'],
    [2, 'SUCCEEDED'],
    [3, 'PENDING'],
  ]);
  it.each([
    ['a running standard job succeeded', [job({ id: 1, status: 'SUCCEEDED' })], ['STANDARD']],
    ['a job without run mode counts as standard', [job({ id: 3, status: 'SUCCEEDED', runMode: null })], ['STANDARD']],
    ['an experiment job succeeded', [job({ id: 1, status: 'SUCCEEDED', runMode: 'EXPERIMENT' })], ['EXPERIMENT']],
    ['a job first seen already succeeded', [job({ id: 9, status: 'SUCCEEDED' })], ['STANDARD']],
    ['one that had succeeded before: nothing new', [job({ id: 2, status: 'SUCCEEDED' })], []],
    ['failed or cancelled: no result to read', [job({ id: 1, status: 'FAILED' }), job({ id: 3, status: 'CANCELLED' })], []],
    ['still running', [job({ id: 1, progress: 90 })], []],
    ['both modes at once, each named once', [job({ id: 1, status: 'SUCCEEDED' }), job({ id: 3, status: 'SUCCEEDED', runMode: 'EXPERIMENT' }), job({ id: 8, status: 'SUCCEEDED' })], ['STANDARD', 'EXPERIMENT']],
  ])('%s', (_name, jobs, modes) => {
    expect(succeededSince(seen, jobs as AnalysisJob[])).toEqual(modes);
  });
});
