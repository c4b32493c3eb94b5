import { describe, expect, it } from 'vitest';
import { latestResultFor, resultMatchesMeasurement } from './resultMatch';

describe('which results belong to a measurement', () => {
  const air1 = { id: 1, sourceDataPath: 'runs/monday/Air_1.json' };
  it.each([
    ['its own measurement id', { measurementId: 1, dataFile: 'x/other.json' }, true],
    ['another measurement id, even with the same file name', { measurementId: 2, dataFile: 'runs/tuesday/Air_1.json' }, false],
    ['another measurement id with the very same path', { measurementId: 2, dataFile: 'runs/monday/Air_1.json' }, false],
    ['no id and the same path', { dataFile: 'runs/monday/Air_1.json' }, true],
    ['no id and the same name in another folder', { measurementId: null, dataFile: 'runs/tuesday/Air_1.json' }, true],
    ['no id and another name', { dataFile: 'runs/monday/Air_2.json' }, false],
  ])('%s', (_what, result, expected) => {
    expect(resultMatchesMeasurement(result, air1)).toBe(expected);
  });

  it('an empty last segment matches nothing', () => {
    expect(resultMatchesMeasurement({ dataFile: 'runs/' }, { id: 1, sourceDataPath: 'other/' })).toBe(false);
    expect(resultMatchesMeasurement({ dataFile: '' }, { id: 1, sourceDataPath: null })).toBe(false);
  });

  it('the newest is compared by time, not by text', () => {
    const results = [
      { runId: 'a', measurementId: 1, generatedAt: '2026-03-01T10:00:00+02:00' },
      { runId: 'b', measurementId: 1, generatedAt: '2026-03-01T09:30:00Z' },
      { runId: 'c', measurementId: 1, generatedAt: 'not a time' },
    ];
    expect(latestResultFor({ id: 1 }, results)?.runId).toBe('b');
    expect(latestResultFor(null, results)).toBeNull();
  });
});
