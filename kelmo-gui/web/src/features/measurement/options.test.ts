import { describe, expect, it } from 'vitest';
import type { ProfileSummary } from '../../native/records.generated';
import { memoryStorage, storageKeys } from '../../storage/storageKeys';
import type { MeasurementForm } from './form';
import {
  archiveFolderFor,
  initialForm,
  loadProfileForm,
  localDateText,
  optionsFromForm,
  pickProfile,
  readStoredOptions,
  writeOptions,
} from './options';

const today = '2026-05-16';
const key = storageKeys.measurementOptions;

const profile = (name: string, over: Partial<ProfileSummary> = {}): ProfileSummary => ({
  name,
  label: name,
  sampleRateHz: 48000,
  bitDepth: 24,
  refChannel: 1,
  numInputChannels: 10,
  numArrayChannels: 9,
  serialSuffixes: ['A1', 'B2'],
  defaultSerialSuffix: 'A1',
  kelmoDeviceName: 'KELMO-3x3',
  preferredInputName: '',
  preferredOutputs: [],
  measurementZMm: [20, 50],
  commandTargetsMm: [15, 45],
  commandRule: '',
  sensitivityNote: '',
  ...over,
});

const blank = initialForm({ byProfile: {} }, today);

describe('reading stored options', () => {
  it.each([
    ['missing', null],
    ['unreadable', '{oops'],
    ['an array', '[1,2]'],
    ['a number', '7'],
  ])('a %s value reads as empty', (_what, text) => {
    const storage = memoryStorage(text === null ? {} : { [key]: text });
    expect(readStoredOptions(storage)).toEqual({ selectedProfileName: undefined, byProfile: {} });
  });

  it('profile entries that are not objects are dropped', () => {
    const storage = memoryStorage({ [key]: JSON.stringify({ selectedProfileName: '4x4_18mic', byProfile: { a: 1, b: { zText: '5' } } }) });
    expect(readStoredOptions(storage)).toEqual({ selectedProfileName: '4x4_18mic', byProfile: { b: { zText: '5' } } });
  });

  it('without storage nothing is read and nothing is written', () => {
    expect(readStoredOptions(null)).toEqual({ byProfile: {} });
    expect(() => writeOptions(null, '3x3_10mic', blank)).not.toThrow();
  });

  it('defaults before the profile list arrives', () => {
    expect(blank).toEqual({
      serialSuffix: '',
      zText: '20, 50',
      archiveDir: today,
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
    });
  });
});

describe('writing options', () => {
  it('numbers travel as JSON numbers; empty or non-finite fields are left out; texts stay as typed', () => {
    const options = optionsFromForm({ ...blank, indexStart: ' 3 ', systemVolumePercent: '', frequencyMaxHz: 'abc', zText: ' 20;x ' });
    expect(options).toEqual({
      serialSuffix: '',
      zText: ' 20;x ',
      archiveDir: today,
      filePrefix: 'Air',
      stimulusType: 'sweep',
      calibrationCacheDir: '',
      indexStart: 3,
      indexEnd: 1,
      repeatsPerPos: 1,
      frequencyMinHz: 80,
      stimulusDurationS: 5,
      postRecordingSilenceS: 1,
    });
  });

  it('a change replaces only the selected profile entry; a profile choice keeps every entry', () => {
    const other = { zText: '99' };
    const storage = memoryStorage({ [key]: JSON.stringify({ selectedProfileName: '3x3_10mic', byProfile: { '4x4_18mic': other } }) });
    writeOptions(storage, '3x3_10mic', { ...blank, zText: '30' });
    writeOptions(storage, '4x4_18mic');
    const stored = JSON.parse(storage.getItem(key)!);
    expect(stored.selectedProfileName).toBe('4x4_18mic');
    expect(stored.byProfile['4x4_18mic']).toEqual(other);
    expect(stored.byProfile['3x3_10mic'].zText).toBe('30');
  });

  it('what is written reads back into the same form', () => {
    const storage = memoryStorage();
    const typed: MeasurementForm = { ...blank, serialSuffix: 'B2', zText: '10 30', frequencyMaxHz: '8000', stimulusType: 'pinknoise', archiveDir: 'Hall A', calibrationCacheDir: 'D:\\Calibration' };
    writeOptions(storage, '3x3_10mic', typed);
    expect(initialForm(readStoredOptions(storage), today)).toEqual(typed);
  });
});

describe('calibration folder', () => {
  it('is kept per profile: another profile without one starts on the built-in calibration', () => {
    const storage = memoryStorage();
    writeOptions(storage, '3x3_10mic', { ...blank, calibrationCacheDir: '/cal/3x3' });
    const stored = readStoredOptions(storage).byProfile;
    const summary = profile('4x4_18mic');
    const current = { ...blank, calibrationCacheDir: '/cal/3x3' };
    expect(loadProfileForm(summary, stored['4x4_18mic'], current, today).calibrationCacheDir).toBe('');
    expect(loadProfileForm(profile('3x3_10mic'), stored['3x3_10mic'], blank, today).calibrationCacheDir).toBe('/cal/3x3');
  });
});

describe('archive folder', () => {
  it.each([
    ['', today],
    ['  ', today],
    [undefined, today],
    [42, today],
    ['2026-05-15', today],
    [' 2025-01-01 ', today],
    ['archive', today],
    ['nuvo_archive', today],
    ['2026-05-15 hall', '2026-05-15 hall'],
    [' Hall B ', 'Hall B'],
  ])('stored %j becomes %j', (stored, folder) => expect(archiveFolderFor(stored, today)).toBe(folder));

  it('today is the local date with padded month and day', () => {
    expect(localDateText(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05');
  });
});

describe('loading a profile', () => {
  const threeByThree = profile('3x3_10mic');
  it.each([
    ['stored and listed', { serialSuffix: 'B2' }, 'A1', 'B2'],
    ['stored but not listed: the current one when listed', { serialSuffix: 'Z9' }, 'B2', 'B2'],
    ['neither listed: the default', { serialSuffix: 'Z9' }, 'Q', 'A1'],
    ['nothing stored', undefined, '', 'A1'],
  ])('serial suffix, %s', (_what, stored, current, expected) => {
    expect(loadProfileForm(threeByThree, stored, { ...blank, serialSuffix: current }, today).serialSuffix).toBe(expected);
  });

  it('stored numbers become field texts; missing or non-finite ones take the defaults', () => {
    const loaded = loadProfileForm(threeByThree, { repeatsPerPos: 3, frequencyMinHz: 'x', systemVolumePercent: null }, blank, today);
    expect([loaded.repeatsPerPos, loaded.frequencyMinHz, loaded.systemVolumePercent]).toEqual(['3', '80', '75']);
  });

  it('heights and prefix come from the profile when nothing is stored', () => {
    const loaded = loadProfileForm(profile('4x4_18mic', { measurementZMm: [20, 50, 80] }), undefined, blank, today);
    expect([loaded.zText, loaded.filePrefix, loaded.archiveDir]).toEqual(['20, 50, 80', 'Gyptone_Modus', today]);
  });

  it('another profile keeps the current folder and prefix', () => {
    const current = { ...blank, archiveDir: 'Hall', filePrefix: 'Mine' };
    const loaded = loadProfileForm(profile('5x5_custom'), { archiveDir: 'x', filePrefix: 'y' }, current, today);
    expect([loaded.archiveDir, loaded.filePrefix]).toEqual(['Hall', 'Mine']);
  });

  it.each([
    ['4x4_18mic', 'x', '4x4_18mic'],
    ['gone', '4x4_18mic', '4x4_18mic'],
    ['gone', 'also gone', '3x3_10mic'],
  ])('selected %j with stored %j picks %j', (current, stored, picked) => {
    expect(pickProfile([profile('3x3_10mic'), profile('4x4_18mic')], current, stored)).toBe(picked);
  });
});
