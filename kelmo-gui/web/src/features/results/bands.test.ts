import { describe, expect, it } from 'vitest';
import { absorptionFromImpedance, parseArtifact, type ResultArtifact } from './artifact';
import { bandAverage, resultRows } from './bands';
import { comparisonRows } from './comparison';

const artifact = (over: Partial<ResultArtifact>): ResultArtifact => ({
  freq: [],
  impedance_est: { real: [], imag: [] },
  absorption_est: [],
  ...over,
});

describe('absorption from normalised impedance', () => {
  it.each([
    [[1], [0], 1],
    [[0], [0], 0],
    [[3], [], 0.75],
    [[-1], [0], -3],
  ])('z = %j + %j j gives %s (a zero denominator counts as 1)', (real, imag, expected) => {
    expect(absorptionFromImpedance(real, imag)[0]).toBeCloseTo(expected, 12);
  });
});

describe('band averages', () => {
  it('bands overlap at shared edges and leave gaps between', () => {
    // 112 Hz lies in both the 100 and the 125 Hz one-third octave (edges 112.2 and 111.4).
    const third = bandAverage([112], [0.4], 'third_octave');
    expect([...third.keys()]).toEqual(['100.000000', '125.000000']);
    // Between the nominal 50 and 63 Hz bands (56.123 to 56.127 Hz) a value counts in none.
    expect(bandAverage([56.125], [0.4], 'third_octave').size).toBe(0);
  });

  it('pairs up to the shorter list and skips values that are not finite', () => {
    expect(bandAverage([500, 500, 500], [0.2, NaN], 'octave').get('500.000000')).toBe(0.2);
  });
});

describe('result rows', () => {
  it('full resolution: six-decimal keys, a repeated key keeps its last pair, absorption clamped', () => {
    const rows = resultRows(artifact({ freq: [200, 100, 100.0000001], absorption_est: [1.2, 0.3, -0.1], impedance_est: { real: [1, 2, 3], imag: [] } }), 'full');
    expect(rows).toEqual([
      { freq: 100, estimatedReal: 3, estimatedImag: null, referenceReal: null, referenceImag: null, estimatedAbsorption: 0, referenceAbsorption: null },
      { freq: 200, estimatedReal: 1, estimatedImag: null, referenceReal: null, referenceImag: null, estimatedAbsorption: 1, referenceAbsorption: null },
    ]);
  });

  it('an empty estimate is derived from the impedance', () => {
    const rows = resultRows(artifact({ freq: [500], impedance_est: { real: [3], imag: [0] } }), 'full');
    expect(rows[0].estimatedAbsorption).toBeCloseTo(0.75, 12);
  });

  it('band rows join the keys of all six series', () => {
    const rows = resultRows(
      artifact({ freq: [125, 250], absorption_est: [0.5, NaN], impedance_est: { real: [1, 2], imag: [0, 0] } }),
      'octave',
    );
    expect(rows.map((r) => [r.freq, r.estimatedReal, r.estimatedAbsorption])).toEqual([
      [125, 1, 0.5],
      [250, 2, null],
    ]);
  });
});

describe('artifacts', () => {
  it.each([[null], [''], ['{not json'], ['[1,2]']])('%j gives no artifact', (text) => {
    expect(parseArtifact(text)).toBeNull();
  });
});

describe('comparison rows', () => {
  it('one series per result, one row per frequency of any series', () => {
    const a = artifact({ freq: [100], absorption_est: [0.5], impedance_est: { real: [1], imag: [2] } });
    const b = artifact({ freq: [200], absorption_est: [1.5], impedance_est: { real: [3], imag: [4] } });
    const { rows, series } = comparisonRows(
      [
        { result: { runId: 'r1', dataFile: 'x/Air_1.json' }, artifact: a },
        { result: { runId: 'r2' }, artifact: b },
      ],
      'full',
      ['#111'],
      { r2: 'Named' },
    );
    expect(series.map((s) => [s.key, s.name, s.colour])).toEqual([
      ['series_0', 'Air_1', '#111'],
      ['series_1', 'Named', '#111'],
    ]);
    expect(rows).toEqual([
      { freq: 100, series_0_impedance_real: 1, series_0_impedance_imag: 2, series_0_absorption: 0.5, series_1_impedance_real: null, series_1_impedance_imag: null, series_1_absorption: null },
      { freq: 200, series_0_impedance_real: null, series_0_impedance_imag: null, series_0_absorption: null, series_1_impedance_real: 3, series_1_impedance_imag: 4, series_1_absorption: 1 },
    ]);
  });
});
