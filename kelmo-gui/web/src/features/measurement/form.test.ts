import { describe, expect, it } from 'vitest';
import { checkStart, commandTargetsText, fieldErrors, parseHeights, validateNumberField, type MeasurementForm } from './form';

const form = (over: Partial<MeasurementForm> = {}): MeasurementForm => ({
  serialSuffix: 'A1',
  zText: '20, 50',
  archiveDir: '2026-05-16',
  filePrefix: 'Air',
  stimulusType: 'sweep',
  calibrationCacheDir: '',
  indexStart: '1',
  indexEnd: '1',
  repeatsPerPos: '1',
  systemVolumePercent: '75',
  frequencyMinHz: '80',
  frequencyMaxHz: '4050',
  stimulusDurationS: '5',
  postRecordingSilenceS: '1',
  ...over,
});

const start = (over: Partial<MeasurementForm>, blockedReason: string | null = null, outputDeviceName = 'Speakers') =>
  checkStart({ blockedReason, profile: '3x3_10mic', form: form(over), outputDeviceName });

describe('heights', () => {
  it.each([
    ['20 50;80', [20, 50, 80]],
    ['20,,;  50', [20, 50]],
    ['20 followed', [20]],
    ['12.5\t-3', [12.5, -3]],
    ['none here', []],
    ['', []],
    ['Infinity 5', [5]],
  ])('%j gives %j', (text, heights) => expect(parseHeights(text)).toEqual(heights));

  it.each([
    [[20, 50], '15, 45'],
    [[12.345], '7.35'],
    [[5], '0'],
  ])('command targets of %j read %j', (heights, text) => expect(commandTargetsText(heights)).toBe(text));
});

describe('numeric field checks', () => {
  it.each([
    ['', { label: 'System volume %', min: 0, max: 100 }, 'System volume % is required.'],
    ['  ', { label: 'Start index', integer: true, min: 1 }, 'Start index is required.'],
    ['abc', { label: 'Frequency min Hz', min: 1 }, 'Frequency min Hz must be a number.'],
    ['2.5', { label: 'Repeats / position', integer: true, min: 1, max: 10 }, 'Repeats / position must be a whole number.'],
    ['11', { label: 'Repeats / position', integer: true, min: 1, max: 10 }, 'Repeats / position must be at most 10.'],
    ['0.05', { label: 'Noise duration s', min: 0.1 }, 'Noise duration s must be at least 0.1.'],
  ])('%j under %j: %s', (text, rule, error) => expect(validateNumberField(text, rule)).toEqual({ ok: false, error }));

  it('a trimmed number within the bounds passes with its value', () => {
    expect(validateNumberField(' 100 ', { label: 'System volume %', min: 0, max: 100 })).toEqual({ ok: true, value: 100 });
  });
});

describe('errors beside the fields', () => {
  it.each([
    ['a valid form has none', {}, {}],
    ['volume 150 is marked on its own field', { systemVolumePercent: '150' }, { systemVolumePercent: 'System volume % must be at most 100.' }],
    [
      'every wrong field at once, the heights included',
      { zText: 'high', indexStart: '', stimulusDurationS: '0.05' },
      {
        zText: 'Measurement Z is empty or invalid.',
        indexStart: 'Start index is required.',
        stimulusDurationS: 'Noise duration s must be at least 0.1.',
      },
    ],
    [
      'an ordering stands beside its second field, even beside another wrong field',
      { indexStart: '3', indexEnd: '2', repeatsPerPos: '0' },
      { indexEnd: 'End index must be greater than or equal to Start index.', repeatsPerPos: 'Repeats / position must be at least 1.' },
    ],
    ['equal frequencies mark the maximum', { frequencyMinHz: '500', frequencyMaxHz: '500' }, { frequencyMaxHz: 'Frequency max Hz must be greater than Frequency min Hz.' }],
    ['an ordering with a wrong member is left to that field', { frequencyMinHz: 'x', frequencyMaxHz: '50' }, { frequencyMinHz: 'Frequency min Hz must be a number.' }],
  ])('%s', (_what, over, errors) => expect(fieldErrors(form(over))).toEqual(errors));
});

describe('start checks', () => {
  it.each([
    ['heights without a number', { zText: 'abc' }, 'Measurement Z is empty or invalid.'],
    ['fractional repeats', { repeatsPerPos: '2.5' }, 'Repeats / position must be a whole number.'],
    ['too many repeats', { repeatsPerPos: '11' }, 'Repeats / position must be at most 10.'],
    ['empty volume', { systemVolumePercent: '' }, 'System volume % is required.'],
    [
      'every failing field in one line, in check order',
      { stimulusDurationS: '0.05', indexStart: '' },
      'Start index is required. Noise duration s must be at least 0.1.',
    ],
    ['end before start', { indexStart: '3', indexEnd: '2' }, 'End index must be greater than or equal to Start index.'],
    ['equal frequencies', { frequencyMinHz: '500', frequencyMaxHz: '500' }, 'Frequency max Hz must be greater than Frequency min Hz.'],
    [
      'field errors come before the orderings',
      { indexStart: '3', indexEnd: '2', frequencyMaxHz: 'x' },
      'Frequency max Hz must be a number.',
    ],
  ])('%s', (_what, over, message) => expect(start(over)).toEqual({ ok: false, message }));

  it('a blocked reason is the one line logged, even with a broken form', () => {
    const reason = 'A required desktop update must be installed before starting new measurements.';
    expect(start({ zText: '' }, reason)).toEqual({ ok: false, message: reason });
  });

  it('a valid form gives the run request with numbers, heights in typed order and empty roots', () => {
    const result = start({ zText: '50 20 followed', indexStart: '2', indexEnd: '2', stimulusDurationS: ' 0.1 ' });
    expect(result).toEqual({
      ok: true,
      request: {
        profile: '3x3_10mic',
        serialSuffix: 'A1',
        measurementZMm: [50, 20],
        archiveDir: '2026-05-16',
        filePrefix: 'Air',
        demoIndexStart: 2,
        demoIndexEnd: 2,
        repeatsPerPos: 1,
        systemVolumePercent: 75,
        stimulusType: 'sweep',
        frequencyMinHz: 80,
        frequencyMaxHz: 4050,
        stimulusDurationS: 0.1,
        postRecordingSilenceS: 1,
        outputDeviceName: 'Speakers',
        outputRoot: '',
        calibrationCacheDir: '',
      },
    });
  });

  it('the calibration folder goes out as typed', () => {
    const result = start({ calibrationCacheDir: 'D:\\Calibration\\verified' });
    expect(result.ok && result.request.calibrationCacheDir).toBe('D:\\Calibration\\verified');
  });

  it.each([
    ['no chosen output', ''],
    ["the monitor's placeholder for none", 'No active speaker/headphones found'],
  ])('%s sends null', (_name, output) => {
    const result = start({}, null, output);
    expect(result.ok && result.request.outputDeviceName).toBeNull();
  });
});
