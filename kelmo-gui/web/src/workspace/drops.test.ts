import { describe, expect, it } from 'vitest';
import { checkDataset } from './dataset';
import { dropSummaryText, droppedRecord, noJsonText, pickDropFiles, uploadFolder } from './drops';

const file = (name: string, type = '') => ({ name, type });

describe('picking the files of a drop', () => {
  it('25 files with 3 non-JSON ones among the first 20 keep 17', () => {
    const files = Array.from({ length: 25 }, (_, i) => (i < 3 ? file(`p${i}.png`, 'image/png') : file(`m${i}.JSON`)));
    const picked = pickDropFiles(files);
    expect([picked.kept.length, picked.nonJson, picked.overLimit]).toEqual([17, 3, 5]);
  });

  it('takes JSON by type as well as by name', () => {
    expect(pickDropFiles([file('a', 'application/json'), file('b', 'text/json'), file('c.txt', 'text/plain')]).kept).toHaveLength(2);
  });
});

describe('drop texts', () => {
  const outcome = { created: [], failures: [], nonJson: 0, overLimit: 0, intoProject: false };
  const made = (n: number) => Array.from({ length: n }, (_, i) => ({ title: `m${i}.json`, storedName: `m${i}.json` }));
  it.each([
    ['17 created, 3 non-JSON, 5 over the limit', { created: made(17), nonJson: 3, overLimit: 5 }, 'Created 17 measurement(s). 3 skipped (non-JSON), 5 skipped (limit 20).'],
    ['one created', { created: made(1) }, "Measurement 'm0.json' created from 'm0.json'."],
    ['several into a project', { created: made(3), intoProject: true }, 'Created 3 measurements in the selected project.'],
    ['several unsorted', { created: made(2) }, 'Created 2 measurements.'],
    ['one created, one failed', { created: made(1), failures: ['b.json: Dataset is missing frequencies.'] }, 'Created 1 measurement(s). 1 failed.'],
    ['none created, a failure', { failures: ['b.json: Dataset is missing frequencies.'], nonJson: 1 }, 'b.json: Dataset is missing frequencies.'],
    ['none created, only skips', { nonJson: 2, overLimit: 1 }, 'No measurements were created. 2 skipped (non-JSON), 1 skipped (limit 20).'],
  ])('%s', (_name, over, expected) => {
    expect(dropSummaryText({ ...outcome, ...over })).toBe(expected);
  });

  it('a drop without JSON says whether files were over the limit', () => {
    expect(noJsonText(0)).toBe('No JSON files found in this drop.');
    expect(noJsonText(4)).toBe('No JSON files found. Only the first 20 files are accepted per drop.');
  });
});

describe('record from a dropped file', () => {
  const text = (metadata: unknown) =>
    JSON.stringify({
      clientMeasurementId: 'c-1',
      frequencies: [125],
      coordinates: [[0, 0, 0]],
      pressures: { real: [[1]], imag: [[0]] },
      surfaceVertices: [[0, 0, 0]],
      metadata,
    });

  it('writes the lines that are present, in order', () => {
    const dataset = checkDataset(
      text({
        measurement: { profile: '4x4', frequencyMinHz: 125, frequencyMaxHz: 4000, measuredAt: '2026-05-16T10:00:00Z' },
        hardware: { bluetoothDeviceName: 'KELMO', outputDeviceName: 'Speaker' },
        calibration: { sourceKind: 'builtin' },
      }),
    );
    const record = droppedRecord(dataset, 'run.json', 'users/op/measurements/run.json', 5);
    expect(record).toMatchObject({
      title: 'run.json',
      clientRef: 'c-1',
      projectId: 5,
      sourceType: 'JSON_UPLOAD',
      bleDeviceName: 'KELMO',
      measurementConditions: 'Profile: 4x4\nFrequency range: 125-4000 Hz\nOutput: Speaker',
      notes: 'Calibration source: builtin',
      measuredAt: '2026-05-16T10:00:00Z',
      photos: [],
    });
  });

  it('leaves the lines out entirely without metadata', () => {
    const record = droppedRecord(checkDataset(text(undefined)), 'a.json', 'a.json', null);
    expect([record.measurementConditions, record.notes, record.measuredAt]).toEqual([null, null, null]);
  });

  it.each([
    [{ frequencies: [] }, 'Dataset is missing frequencies.'],
    [{ frequencies: [1], coordinates: [[0]] }, 'Dataset is missing pressures.real / pressures.imag.'],
    [{ frequencies: [1], coordinates: [[0]], pressures: { real: [], imag: [] } }, 'Dataset is missing surfaceVertices.'],
  ])('a data set check fails with its text %#', (data, message) => {
    expect(() => checkDataset(JSON.stringify(data))).toThrow(message);
  });
});

describe('upload folders', () => {
  it.each([
    [true, ' ', '/measurements', 'users/ana/measurements'],
    [true, ' shared/a ', '/measurements', 'shared/a'],
    [false, '  ', '', null],
    [false, ' room-1 ', '', 'room-1'],
  ])('admin %s, folder %j', (isAdmin, typed, own, expected) => {
    expect(uploadFolder(isAdmin, 'ana', typed, own)).toBe(expected);
  });
});
