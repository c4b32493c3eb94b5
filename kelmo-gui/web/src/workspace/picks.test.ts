import { describe, expect, it } from 'vitest';
import { activeJobByMeasurement, isWaitingStandardOrUnmarked } from './jobMerge';
import { defaultAdminDevice, defaultAnalysisIds, defaultComputeServer, resultForJob } from './picks';
import type { AnalysisJob } from './types';

describe('workspace picks', () => {
  it.each([
    [[{ id: 1, status: 'OFFLINE' }, { id: 2, status: 'NORMAL' }], null, 2],
    [[{ id: 1, status: 'OFFLINE' }], null, 1],
    [[], null, null],
    [[{ id: 2, status: 'NORMAL' }], 7, 7],
  ])('compute server from %j with %s chosen', (servers, chosen, expected) => {
    expect(defaultComputeServer(servers, chosen)).toBe(expected);
  });

  it.each([
    ['an empty list clears the choice', [], 'SN-1', null],
    ['no choice takes the first', [{ serialNumber: 'SN-1' }, { serialNumber: 'SN-2' }], null, 'SN-1'],
    ['a listed choice stays', [{ serialNumber: 'SN-1' }, { serialNumber: 'SN-2' }], 'SN-2', 'SN-2'],
    ['a choice gone from the list takes the first', [{ serialNumber: 'SN-1' }], 'SN-9', 'SN-1'],
  ])('administration device: %s', (_, devices, chosen, expected) => {
    expect(defaultAdminDevice(devices, chosen)).toBe(expected);
  });

  it('the selected result follows the selected job unless already selected', () => {
    const results = [{ runId: 'r1', jobId: 5 }];
    expect(resultForJob(results, 5, null)).toBe('r1');
    expect(resultForJob(results, 5, 'r1')).toBeNull();
    expect(resultForJob(results, 6, null)).toBeNull();
  });

  it('candidates are cloud rows without a standard result or an active job', () => {
    const rows = [{ id: 1, title: 'a' }, { id: 2, title: 'b' }, { id: 3, title: 'c' }, { id: -4, title: 'pool' }];
    const results = [{ runId: 'r', measurementId: 1 }, { runId: 'e', measurementId: 3, runMode: 'EXPERIMENT' }];
    const active = new Map([[2, { id: 9, status: 'RUNNING', runMode: 'STANDARD' }]]);
    expect(defaultAnalysisIds(rows, results, active)).toEqual([3]);
  });

  it('a result is matched to its measurement by the one rule: by id, else by its file', () => {
    const rows = [
      { id: 1, title: 'a', sourceDataPath: 'runs/monday/Air_1.json' },
      { id: 2, title: 'b', sourceDataPath: 'runs/tuesday/Air_1.json' },
      { id: 3, title: 'c', sourceDataPath: 'runs/tuesday/Air_2.json' },
    ];
    // The first names measurement 2 although its file shares measurement 1's name; the second has no id.
    const results = [
      { runId: 'r', measurementId: 2, dataFile: 'runs/monday/Air_1.json' },
      { runId: 's', dataFile: 'elsewhere/Air_2.json' },
    ];
    expect(defaultAnalysisIds(rows, results, new Map())).toEqual([1]);
  });
});

describe('missing-analysis list', () => {
  const rows = [1, 2, 3, 4, 5].map((id) => ({ id, title: `m${id}` }));
  const missing = (jobs: AnalysisJob[], results: Array<{ runId: string; measurementId: number; runMode?: string | null }>) =>
    defaultAnalysisIds(rows, results, activeJobByMeasurement(jobs, isWaitingStandardOrUnmarked));
  it('counts results and waiting jobs without a run mode as standard, experiments not at all', () => {
    const jobs: AnalysisJob[] = [
      { id: 10, status: 'PENDING', runMode: null, measurementId: 1 },
      { id: 11, status: 'RUNNING', runMode: 'STANDARD', measurementId: 2 },
      { id: 12, status: 'RUNNING', runMode: 'EXPERIMENT', measurementId: 3 },
      { id: 13, status: 'FAILED', runMode: 'STANDARD', measurementId: 4 },
    ];
    const results = [{ runId: 'a', measurementId: 5, runMode: null }, { runId: 'b', measurementId: 3, runMode: 'EXPERIMENT' }];
    expect(missing(jobs, results)).toEqual([3, 4]);
  });
});
