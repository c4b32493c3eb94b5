import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../storage/storageKeys';
import {
  builtInTraining,
  clampRange,
  datasetBounds,
  effectiveRange,
  preferredTraining,
  readRanges,
  readTracking,
  sourceKey,
  trainingDefaults,
  withoutJob,
  writeRanges,
  writeTracking,
  type FrequencyRanges,
} from './computeTracking';

const trackingKey = 'kelmo_beta_web_compute_tracking:ana';
const rangesKey = 'kelmo_beta_web_frequency_ranges:ana';

describe('per-user records', () => {
  it('reads the tracked job and batch, dropping what is no number', () => {
    const storage = memoryStorage({ [trackingKey]: '{"trackedComputeJobId":"5","runMissingBatchJobIds":[1,"2",3]}' });
    expect(readTracking(storage, 'ana')).toEqual({ trackedComputeJobId: null, runMissingBatchJobIds: [1, 3] });
    expect(readTracking(storage, 'bob')).toEqual({ trackedComputeJobId: null, runMissingBatchJobIds: [] });
  });

  it('removes text that does not parse, and an empty record', () => {
    const storage = memoryStorage({ [trackingKey]: '{', [rangesKey]: 'x' });
    readTracking(storage, 'ana');
    readRanges(storage, 'ana');
    expect(storage.dump()).toEqual({});
    writeTracking(storage, 'ana', { trackedComputeJobId: 4, runMissingBatchJobIds: [] });
    expect(storage.getItem(trackingKey)).not.toBeNull();
    writeTracking(storage, 'ana', { trackedComputeJobId: null, runMissingBatchJobIds: [] });
    expect(storage.getItem(trackingKey)).toBeNull();
  });

  it('keeps ranges of two finite numbers only', () => {
    const storage = memoryStorage({ [rangesKey]: '{"__default__":[125,4000],"a":[1],"b":[1,"2"],"c":[1,null]}' });
    expect(readRanges(storage, 'ana')).toEqual({ __default__: [125, 4000] });
    writeRanges(storage, 'ana', {});
    expect(storage.getItem(rangesKey)).toBeNull();
  });
});

describe('both stores per user', () => {
  it('keeps two users apart and removes only the broken record', () => {
    const storage = memoryStorage({
      'kelmo_beta_web_compute_tracking:bob': '{"trackedComputeJobId":9,"runMissingBatchJobIds":[9]}',
      'kelmo_beta_web_frequency_ranges:bob': '{"__default__":[200,2000]}',
      [trackingKey]: 'not json',
    });
    expect(readTracking(storage, 'ana')).toEqual({ trackedComputeJobId: null, runMissingBatchJobIds: [] });
    writeRanges(storage, 'ana', { 'source:a.json': [125, 1000] });
    expect(readTracking(storage, 'bob')).toEqual({ trackedComputeJobId: 9, runMissingBatchJobIds: [9] });
    expect(readRanges(storage, 'bob')).toEqual({ __default__: [200, 2000] });
    expect(readRanges(storage, 'ana')).toEqual({ 'source:a.json': [125, 1000] });
    expect(storage.getItem(trackingKey)).toBeNull();
  });

  it.each([
    ['an infinite id', '{"trackedComputeJobId":1e999,"runMissingBatchJobIds":[]}', { trackedComputeJobId: null, runMissingBatchJobIds: [] }],
    ['a list that is no list', '{"trackedComputeJobId":3,"runMissingBatchJobIds":"1,2"}', { trackedComputeJobId: 3, runMissingBatchJobIds: [] }],
    ['a bare number', '7', { trackedComputeJobId: null, runMissingBatchJobIds: [] }],
    ['null', 'null', { trackedComputeJobId: null, runMissingBatchJobIds: [] }],
  ])('reads %s as a clean record', (_what, text, expected) => {
    expect(readTracking(memoryStorage({ [trackingKey]: text }), 'ana')).toEqual(expected);
  });

  it('drops a job from tracking and batch alike', () => {
    expect(withoutJob({ trackedComputeJobId: 4, runMissingBatchJobIds: [3, 4] }, 4)).toEqual({ trackedComputeJobId: null, runMissingBatchJobIds: [3] });
    expect(withoutJob({ trackedComputeJobId: 5, runMissingBatchJobIds: [4] }, 4)).toEqual({ trackedComputeJobId: 5, runMissingBatchJobIds: [] });
  });
});

describe('frequency range of a standard run', () => {
  const training = builtInTraining;
  it.each([
    ['the source entry', { 'source:a.json': [200, 1000], __default__: [300, 900] }, 'source:a.json', [100, 5000], [200, 1000]],
    ['the default entry without a source entry', { __default__: [300, 900] }, 'source:a.json', [100, 5000], [300, 900]],
    ['the training range without entries', {}, 'source:a.json', [100, 5000], [125, 4000]],
    ['a saved range clamped to the set', { __default__: [50, 9000] }, null, [100, 5000], [100, 5000]],
    ['the bounds when the clamp leaves no interval', { __default__: [20, 100] }, null, [125, 4000], [125, 4000]],
    ['the built-in bounds without a set', { __default__: [20, 8000] }, null, null, [125, 4000]],
  ] as const)('%s', (_what, ranges, key, bounds, expected) => {
    const frequencies = bounds ? [bounds[0], (bounds[0] + bounds[1]) / 2, bounds[1]] : null;
    expect(effectiveRange(ranges as FrequencyRanges, key, frequencies, training)).toEqual(expected);
  });

  it('clamps to the set and falls back to the bounds', () => {
    expect(clampRange([100, 3000], [125, 4000])).toEqual([125, 3000]);
    expect(clampRange([5000, 6000], [125, 4000])).toEqual([125, 4000]);
    expect(datasetBounds([400, 100, 250])).toEqual([100, 400]);
    expect(datasetBounds([])).toEqual([125, 4000]);
  });

  it.each([
    ['the source path first', 'runs/a.json', 4, 'x.json', 'source:runs/a.json'],
    ['the measurement id without a path', null, 4, 'x.json', 'measurement:4'],
    ['the trimmed upload name last', '', null, ' x.json ', 'upload:x.json'],
    ['none without all three', null, null, '  ', null],
  ])('source key: %s', (_what, path, id, upload, key) => {
    expect(sourceKey(path, id, upload)).toBe(key);
  });

  it('reads the global default profile training block member by member', () => {
    const profile = (configJson: string, isGlobalDefault = true) => ({ id: 1, isGlobalDefault, configJson });
    expect(trainingDefaults([profile('{"training":{"freqMin":200,"targetFrequencyCount":"x","epochs":10}}')])).toEqual({
      ...builtInTraining, freqMin: 200, epochs: 10,
    });
    expect(trainingDefaults([profile('{')])).toEqual(builtInTraining);
    expect(trainingDefaults([profile('{"training":{"freqMin":200}}', false)])).toEqual(builtInTraining);
    expect(trainingDefaults(undefined)).toEqual(builtInTraining);
  });

  it('takes epochs and learning rate from the preferences, built-in where missing', () => {
    expect(preferredTraining({ trainingEpochs: 300 })).toEqual({ epochs: 300, learningRate: 0.001 });
    expect(preferredTraining(null)).toEqual({ epochs: 2500, learningRate: 0.001 });
  });
});
