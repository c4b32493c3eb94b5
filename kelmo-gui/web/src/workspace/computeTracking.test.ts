import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../storage/storageKeys';
import { readRanges, readTracking, writeRanges, writeTracking } from './computeTracking';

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
