import { describe, expect, it } from 'vitest';
import { defaultAnalysisIds, defaultComputeServer, resultForJob } from './picks';

describe('workspace picks', () => {
  it.each([
    [[{ id: 1, status: 'OFFLINE' }, { id: 2, status: 'NORMAL' }], null, 2],
    [[{ id: 1, status: 'OFFLINE' }], null, 1],
    [[], null, null],
    [[{ id: 2, status: 'NORMAL' }], 7, 7],
  ])('compute server from %j with %s chosen', (servers, chosen, expected) => {
    expect(defaultComputeServer(servers, chosen)).toBe(expected);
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
