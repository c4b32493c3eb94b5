import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ResultArtifact } from './artifact';
import type { ResultRow } from './bands';
import { absorptionCsv, comparisonCsv, csvHeaderCell, fileNames, materialSheetTsv, sheetNumber, textCell } from './exports';
import { resultFileBase, resultLabel } from './labels';
import { releaseAfterMs, saveBlob } from '../../ui/saveBlob';

const row = (freq: number, estimatedAbsorption: number | null): ResultRow => ({
  freq,
  estimatedReal: null,
  estimatedImag: null,
  referenceReal: null,
  referenceImag: null,
  estimatedAbsorption,
  referenceAbsorption: null,
});

describe('absorption CSV', () => {
  it('shortest numbers, absent values empty, LF and no final line end', () => {
    expect(absorptionCsv([row(100, 0.1 + 0.2), row(1250.5, null), row(2000, 1)])).toBe(
      'frequency_hz,absorption\n100,0.30000000000000004\n1250.5,\n2000,1',
    );
  });
});

describe('comparison CSV', () => {
  const series = [
    { key: 'series_0', name: 'Wall, east', colour: '', runId: 'a' },
    { key: 'series_1', name: 'Say "hi"\r', colour: '', runId: 'b' },
  ];
  const rows = [{ freq: 100, series_0_impedance_real: 1.5, series_0_impedance_imag: -2, series_0_absorption: 0.25, series_1_impedance_real: null, series_1_impedance_imag: null, series_1_absorption: null }];
  it.each([
    ['impedance', 'frequency_hz,"Wall, east real","Wall, east imag","Say ""hi""\r real","Say ""hi""\r imag"\n100,1.5,-2,,'],
    ['absorption', 'frequency_hz,"Wall, east","Say ""hi""\r"\n100,0.25,'],
  ] as const)('%s', (kind, expected) => {
    expect(comparisonCsv(rows, series, kind)).toBe(expected);
  });

  it.each([
    ['plain', 'plain'],
    ['a\nb', '"a\nb"'],
    ['a\rb', '"a\rb"'],
  ])('header cell %j', (text, expected) => expect(csvHeaderCell(text)).toBe(expected));
});

describe('cells a spreadsheet would run', () => {
  it.each([
    ['=HYPERLINK("http://x","y")', `'=HYPERLINK("http://x","y")`],
    ['+1', "'+1"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tlead', "'\tlead"],
    ['\rlead', "'\rlead"],
    ['Wall = east', 'Wall = east'],
    ['plain', 'plain'],
    ['', ''],
  ])('text %j is written %j', (text, expected) => expect(textCell(text)).toBe(expected));

  it('a formula title in the comparison header is text; negative numbers stay numbers', () => {
    const series = [{ key: 'series_0', name: '=HYPERLINK("http://evil","x")', colour: '', runId: 'a' }];
    const rows = [{ freq: 100, series_0_impedance_real: -1.5, series_0_impedance_imag: -2, series_0_absorption: 0.2 }];
    expect(comparisonCsv(rows, series, 'impedance')).toBe(
      `frequency_hz,"'=HYPERLINK(""http://evil"",""x"") real","'=HYPERLINK(""http://evil"",""x"") imag"\n100,-1.5,-2`,
    );
  });

  it('the summary names the calibration and rig the measurement came from', () => {
    const artifact: ResultArtifact = { freq: [], impedance_est: { real: [], imag: [] }, absorption_est: [] };
    const summary = (notes: string | undefined, provenance?: string) =>
      materialSheetTsv({ runId: 'abcdef123456', dataFile: 'a.json', generatedAt: '', createdAt: '' }, { id: 1, title: 'Wall', notes }, artifact, [], [], provenance)
        .split('\n')[1]
        .split('\t')[2];
    expect(summary(undefined, 'Calibration: Builtin Fallback (cal.json) · Rig: simulated')).toBe('KELMO result abcdef12 · Calibration: Builtin Fallback (cal.json) · Rig: simulated');
    expect(summary('Ceiling tile', 'Calibration: External Cache (cal.json)')).toBe('Ceiling tile · Calibration: External Cache (cal.json)');
    expect(summary('Ceiling tile')).toBe('Ceiling tile');
  });

  it('a formula material name, notes and category in the sheet are text; negative band values stay numbers', () => {
    const artifact: ResultArtifact = { freq: [], impedance_est: { real: [], imag: [] }, absorption_est: [], absorption_est_1_3_oct: { freq: [50], values: [-0.05] } };
    const measurement = { id: 1, title: 'Wall', materialName: ' =1+2', notes: '@cmd', surfaceName: '-x' };
    const [, values] = materialSheetTsv({ runId: 'r', dataFile: 'a.json', generatedAt: '', createdAt: '' }, measurement, artifact, [], [])
      .split('\n')
      .map((l) => l.split('\t'));
    expect([values[1], values[2], values[3], values[27]]).toEqual(["'=1+2", "'@cmd", "'-x", '-0.05']);
  });
});

describe('material sheet', () => {
  const result = { runId: 'abcdef123456', dataFile: 'runs/Air_1.json', generatedAt: '2026-03-01T23:30:00-02:00', createdAt: '2026-01-01T00:00:00Z' };
  const artifact: ResultArtifact = {
    freq: [],
    impedance_est: { real: [], imag: [] },
    absorption_est: [],
    absorption_est_1_3_oct: { freq: [50, 63.0000001, 80], values: [1.2346, -0.0001, NaN] },
  };
  const octaveRows = [row(125, 0.5), row(250, 1.3), row(1000.0000005, -0.2)];
  const thirdRows = [row(80, 1.7), row(100, 0.12345)];
  const [header, values] = materialSheetTsv(result, { id: 1, title: ' Tab\tand\r\nlines ', notes: '  ' }, artifact, octaveRows, thirdRows).split('\n').map((l) => l.split('\t'));

  it('51 columns', () => {
    expect(header).toHaveLength(51);
    expect(values).toHaveLength(51);
    expect([header[0], header[10], header[27], header[50]]).toEqual(['Company name*', '63Hz', 'A50Hz', 'A10000Hz']);
  });

  it('names, summary and category from the measurement, with the result as fallback', () => {
    expect(values.slice(0, 4)).toEqual(['KELMO', 'Tab and lines', 'KELMO result abcdef12', '']);
  });

  it('octave columns come from the rows, clamped, three decimals trimmed', () => {
    expect(values.slice(10, 18)).toEqual(['', '0.5', '1', '', '0', '', '', '']);
  });

  it('dates are the UTC date of the first parseable time', () => {
    expect(values.slice(18, 20)).toEqual(['2026-03-02', '2026-03-02']);
  });

  it("one-third octaves prefer the artifact's unclamped values, then the clamped rows", () => {
    expect(values.slice(27, 31)).toEqual(['1.235', '0', '1', '0.123']);
  });

  it.each([
    [0.5, '0.5'],
    [1, '1'],
    [0, '0'],
    [-0.0004, '0'],
    [0.1236, '0.124'],
  ])('sheet number %s reads %s', (value, text) => expect(sheetNumber(value)).toBe(text));
});

describe('labels and file names', () => {
  it.each([
    [{ runId: 'r', dataFile: 'runs/Air_1.json' }, 'Air_1', 'Air_1'],
    [{ runId: 'r', dataFile: 'runs/' }, 'runs/', 'r'],
    [{ runId: 'run12345', dataFile: 'a.b.json', runMode: 'EXPERIMENT', experimentProfileName: 'Night', experimentProfileVersion: 0 }, 'Night · v0', 'a.b'],
    [{ runId: 'r', dataFile: 'x', runMode: 'EXPERIMENT', experimentProfileName: 'Night' }, 'Night', 'x'],
  ])('%j is labelled %j and saved as %j', (result, label, base) => {
    expect(resultLabel(result)).toBe(label);
    expect(resultFileBase(result)).toBe(base);
  });

  it.each([
    [fileNames.absorption('Air_1', 'third_octave'), 'Air_1_absorption_third_octave.csv'],
    [fileNames.materialSheet('Air_1'), 'Air_1_odeon_material.tsv'],
    [fileNames.comparison('impedance', 'octave'), 'comparison_impedance_octave.csv'],
    [fileNames.figure('Air_1', 'absorption', 'full', 'log', 'pdf'), 'Air_1_absorption_full_log.pdf'],
    [fileNames.impedanceExport('Air_1', 'treble'), 'Air_1_impedance_treble.txt'],
    [fileNames.impedanceExport('Air_1', 'odeon'), 'Air_1_impedance_odeon.csv'],
  ])('%s', (name, expected) => expect(name).toBe(expected));
});

describe('saving a blob', () => {
  afterEach(() => vi.unstubAllGlobals());
  it('the object address outlives the click by a minute', () => {
    const revoked: string[] = [];
    const clicks: string[] = [];
    const link = { href: '', download: '', style: {} as Record<string, string>, click: () => clicks.push(link.download), remove: () => {} };
    vi.stubGlobal('document', { createElement: () => link, body: { appendChild: () => {} } });
    vi.stubGlobal('URL', { createObjectURL: () => 'blob:1', revokeObjectURL: (a: string) => revoked.push(a) });
    const pending: Array<[() => void, number]> = [];
    saveBlob('a.csv', new Blob(['x']), { later: (fn, ms) => pending.push([fn, ms]) });
    expect(clicks).toEqual(['a.csv']);
    expect(revoked).toEqual([]);
    expect(pending.map(([, ms]) => ms)).toEqual([releaseAfterMs]);
    pending[0][0]();
    expect(revoked).toEqual(['blob:1']);
  });
});
