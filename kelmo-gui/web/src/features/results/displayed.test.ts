import { describe, expect, it } from 'vitest';
import { displayedResult } from './displayed';

describe('the displayed result', () => {
  const mine = { runId: 'mine', measurementId: 1, generatedAt: '2026-05-01T10:00:00Z' };
  const newer = { runId: 'newer', measurementId: 1, generatedAt: '2026-05-02T10:00:00Z' };
  const other = { runId: 'other', measurementId: 2, generatedAt: '2026-05-03T10:00:00Z' };
  const measurement = { id: 1, title: 'Panel' };
  it.each([
    ['the selected result first', mine, [other], [mine, newer, other], 'mine'],
    ['else the only compared one', null, [other], [mine, newer, other], 'other'],
    ['else the measurement’s newest', null, [mine, other], [mine, newer, other], 'newer'],
    ['never another measurement’s', null, [], [other], null],
  ] as const)('%s', (_what, selected, compared, results, expected) => {
    expect(displayedResult(selected, compared, measurement, results)?.runId ?? null).toBe(expected);
  });
});
