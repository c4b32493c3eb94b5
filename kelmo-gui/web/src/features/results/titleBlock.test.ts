import { describe, expect, it } from 'vitest';
import type { ResultArtifact } from './artifact';
import { resultFigures } from './figures';
import { provenanceLine } from './provenance';
import { figureTitleBlock } from './titleBlock';

const thirds = [200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];
// Octave values 0.30, 0.90, 0.90, 0.30, 0.30: αw 0.40 with the middle range marked.
const values = [0.3, 0.3, 0.3, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3];
const artifact: ResultArtifact = { freq: thirds, impedance_est: { real: [], imag: [] }, absorption_est: values };
const result = { runId: 'abcdef123456', dataFile: 'runs/Air_1.json', generatedAt: '', createdAt: '' };
const dataset = (calibration: unknown, hardware: unknown = {}) => ({ metadata: { calibration, hardware } });
const builtin = { sourceKind: 'builtin_fallback', assetName: 'AAC10_cal.json', sourceFile: 'x' };

describe('provenance', () => {
  it.each([
    ['the built-in calibration on the simulated rig', dataset(builtin, { rigId: 'simulated' }), 'Calibration: Builtin Fallback (AAC10_cal.json) · Rig: simulated'],
    ['a verified calibration on real hardware', dataset({ sourceKind: 'external_cache', assetName: 'AAC10_cal.json' }), 'Calibration: External Cache (AAC10_cal.json)'],
    ['a kind without an asset', dataset({ sourceKind: 'external_cache' }), 'Calibration: External Cache'],
    ['another rig is not named', dataset(builtin, { rigId: 'hall-b' }), 'Calibration: Builtin Fallback (AAC10_cal.json)'],
    ['a file without metadata says nothing', { frequencies: [] }, ''],
    ['no dataset says nothing', null, ''],
  ])('%s', (_what, given, line) => expect(provenanceLine(given)).toBe(line));
});

describe('title block of an exported figure', () => {
  it('names the measurement, its date, the run, αw with its shape and class, and the provenance', () => {
    const measuredAt = new Date(2026, 4, 16, 10, 0).toISOString();
    const block = figureTitleBlock(result, { id: 1, title: ' Panel A ', measuredAt }, resultFigures(artifact), dataset(builtin, { rigId: 'simulated' }));
    expect(block).toEqual({
      title: 'Panel A',
      lines: ['Measured 16 May 2026, 10:00 · Run abcdef12', 'αw 0.40 (M) · Class D', 'Calibration: Builtin Fallback (AAC10_cal.json) · Rig: simulated'],
    });
  });

  it('without a measurement the result names itself and lines without facts are left out', () => {
    const block = figureTitleBlock(result, null, resultFigures(artifact), null);
    expect(block).toEqual({ title: 'Air_1', lines: ['Run abcdef12', 'αw 0.40 (M) · Class D'] });
  });
});
