// Per-user records kept in web storage: the followed analysis job with the last batch, and the saved
// frequency ranges. A record that does not parse is removed; an empty record is not kept.

import { storageKeys, type KeyValueStorage } from '../storage/storageKeys';

export interface ComputeTracking {
  trackedComputeJobId: number | null;
  runMissingBatchJobIds: number[];
}

export const emptyTracking: ComputeTracking = { trackedComputeJobId: null, runMissingBatchJobIds: [] };

const trackingKey = (username: string) => `${storageKeys.computeTrackingPrefix}:${username}`;
const rangesKey = (username: string) => `${storageKeys.frequencyRangesPrefix}:${username}`;
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function readJson(storage: KeyValueStorage | null, key: string): unknown {
  const text = storage?.getItem(key);
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    storage?.removeItem(key);
    return undefined;
  }
}

function writeJson(storage: KeyValueStorage | null, key: string, value: unknown, empty: boolean) {
  try {
    if (empty) storage?.removeItem(key);
    else storage?.setItem(key, JSON.stringify(value));
  } catch {
    // storage refused: kept for this page only
  }
}

export function readTracking(storage: KeyValueStorage | null, username: string): ComputeTracking {
  const parsed = readJson(storage, trackingKey(username)) as Record<string, unknown> | undefined;
  if (!parsed || typeof parsed !== 'object') return emptyTracking;
  const ids = Array.isArray(parsed.runMissingBatchJobIds) ? parsed.runMissingBatchJobIds.filter(finite) : [];
  return { trackedComputeJobId: finite(parsed.trackedComputeJobId) ? parsed.trackedComputeJobId : null, runMissingBatchJobIds: ids };
}

export function writeTracking(storage: KeyValueStorage | null, username: string, tracking: ComputeTracking) {
  const empty = tracking.trackedComputeJobId === null && tracking.runMissingBatchJobIds.length === 0;
  writeJson(storage, trackingKey(username), tracking, empty);
}

export type FrequencyRanges = Record<string, [number, number]>;

export function readRanges(storage: KeyValueStorage | null, username: string): FrequencyRanges {
  const parsed = readJson(storage, rangesKey(username));
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const ranges: FrequencyRanges = {};
  for (const [key, value] of Object.entries(parsed)) {
    if (Array.isArray(value) && value.length === 2 && finite(value[0]) && finite(value[1])) ranges[key] = [value[0], value[1]];
  }
  return ranges;
}

export function writeRanges(storage: KeyValueStorage | null, username: string, ranges: FrequencyRanges) {
  writeJson(storage, rangesKey(username), ranges, Object.keys(ranges).length === 0);
}
