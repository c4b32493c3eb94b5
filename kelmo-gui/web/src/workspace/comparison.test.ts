import { describe, expect, it } from 'vitest';
import { comparedMeasurementIds, swappedRun, withoutMeasurement, withRun } from './comparison';

// Two run folders reuse the file name Air_1.json; each result names its own measurement.
const monday = { id: 200, sourceDataPath: 'operator/runs/monday/Air_1.json' };
const tuesday = { id: 201, sourceDataPath: 'operator/runs/tuesday/Air_1.json' };
const results = [
  { runId: 'a1', measurementId: 200, dataFile: 'operator/runs/monday/Air_1.json' },
  { runId: 'a2', measurementId: 200, dataFile: 'operator/runs/monday/Air_1.json' },
  { runId: 'b1', measurementId: 201, dataFile: 'operator/runs/tuesday/Air_1.json' },
];

describe('compared runs', () => {
  it.each([
    ['a run joins at the end', ['a1'], 'b1', true, ['a1', 'b1']],
    ['a compared run is not added twice', ['a1', 'b1'], 'a1', true, ['a1', 'b1']],
    ['a run leaves, the order of the rest stays', ['a1', 'b1', 'a2'], 'b1', false, ['a1', 'a2']],
    ['removing a run not compared changes nothing', ['a1'], 'b1', false, ['a1']],
  ])('%s', (_, ids, runId, on, expected) => {
    expect(withRun(ids, runId, on)).toEqual(expected);
  });

  it.each([
    ['the new run takes the old one\'s place', ['a1', 'b1'], 'a1', 'a2', ['a2', 'b1']],
    ['a run compared elsewhere is not taken twice', ['a1', 'a2'], 'a1', 'a2', ['a1', 'a2']],
  ])('swap: %s', (_, ids, oldId, newId, expected) => {
    expect(swappedRun(ids, oldId, newId)).toEqual(expected);
  });

  it('switching a measurement off removes all of its runs and no other measurement\'s of the same file name', () => {
    expect(withoutMeasurement(['a1', 'b1', 'a2'], results, monday)).toEqual(['b1']);
    expect(withoutMeasurement(['a1', 'b1', 'a2'], results, tuesday)).toEqual(['a1', 'a2']);
  });

  it('a compared run whose record has not arrived stays', () => {
    expect(withoutMeasurement(['a1', 'pending'], results, monday)).toEqual(['pending']);
  });

  it('the sidebar marks the measurements that have a compared run', () => {
    expect(comparedMeasurementIds([monday, tuesday], [results[2]!])).toEqual([201]);
    expect(comparedMeasurementIds([monday, tuesday], [])).toEqual([]);
  });
});
