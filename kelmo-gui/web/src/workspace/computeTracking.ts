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

// ---------------------------------------------------------------------------------------------------------
// The frequency range a standard run uses: the saved entry of the measurement's source, else the user's
// default entry, else the global default profile's training range, always inside the data set's own span.

export type Range = [number, number];

export const defaultRangeKey = '__default__';
export const builtInRange: Range = [125, 4000];

export interface TrainingDefaults {
  epochs: number;
  learningRate: number;
  freqMin: number;
  freqMax: number;
  targetFrequencyCount: number;
}

export const builtInTraining: TrainingDefaults = {
  epochs: 2500,
  learningRate: 0.001,
  freqMin: 125,
  freqMax: 4000,
  targetFrequencyCount: 200,
};

// The key a measurement's range is saved under; none when it has no path, id or upload name.
export function sourceKey(sourcePath: string | null | undefined, measurementId: number | null | undefined, uploadName?: string | null): string | null {
  if (sourcePath) return `source:${sourcePath}`;
  if (measurementId !== null && measurementId !== undefined) return `measurement:${measurementId}`;
  const name = (uploadName ?? '').trim();
  return name ? `upload:${name}` : null;
}

// The lowest and highest finite frequency (a loop: spreading a long list into Math.min overflows the
// argument limit); the built-in band when there is none.
export function datasetBounds(frequencies: readonly number[] | null | undefined): Range {
  let lo = Infinity;
  let hi = -Infinity;
  for (const f of frequencies ?? []) {
    if (!Number.isFinite(f)) continue;
    lo = Math.min(lo, f);
    hi = Math.max(hi, f);
  }
  return lo <= hi ? [lo, hi] : builtInRange;
}

// The wanted range inside the bounds; a range that leaves no proper interval gives the bounds.
export function clampRange([a, b]: Range, [lo, hi]: Range): Range {
  const from = Math.max(lo, a);
  const to = Math.min(hi, b);
  return from < to ? [from, to] : [lo, hi];
}

// The training block of the global default experiment profile, member by member over the built-in values.
export function trainingDefaults(profiles: unknown): TrainingDefaults {
  const list = Array.isArray(profiles) ? profiles : [];
  const profile = list.find((p) => p && typeof p === 'object' && (p as { isGlobalDefault?: unknown }).isGlobalDefault === true) as
    | { configJson?: unknown }
    | undefined;
  if (!profile || typeof profile.configJson !== 'string') return builtInTraining;
  let training: Record<string, unknown> = {};
  try {
    const config = JSON.parse(profile.configJson) as { training?: unknown } | null;
    if (config && typeof config.training === 'object' && config.training !== null) training = config.training as Record<string, unknown>;
  } catch {
    return builtInTraining;
  }
  const pick = (name: keyof TrainingDefaults) => (finite(training[name]) ? (training[name] as number) : builtInTraining[name]);
  return {
    epochs: pick('epochs'),
    learningRate: pick('learningRate'),
    freqMin: pick('freqMin'),
    freqMax: pick('freqMax'),
    targetFrequencyCount: pick('targetFrequencyCount'),
  };
}

// The saved range for `key` (else the default entry), inside the bounds; null when neither is saved.
export function savedRange(ranges: FrequencyRanges, key: string | null, bounds: Range): Range | null {
  const entry = (key !== null ? ranges[key] : undefined) ?? ranges[defaultRangeKey];
  return entry ? clampRange(entry, bounds) : null;
}

export function effectiveRange(
  ranges: FrequencyRanges,
  key: string | null,
  frequencies: number[] | null | undefined,
  training: TrainingDefaults,
): Range {
  const bounds = datasetBounds(frequencies);
  return savedRange(ranges, key, bounds) ?? clampRange([training.freqMin, training.freqMax], bounds);
}

// What the current range was last computed for, and whether the user has edited it since.
export interface RangeBasis {
  key: string | null;
  frequencies: readonly number[] | null | undefined;
  edited: boolean;
}

// The current range once its inputs change: a new source or data set starts from `computed` (what is stored
// for it, else the training range); for the same one a range the user edited stays when a late answer (the
// experiment profiles' training range) changes what would be computed.
export function rangeOnChange(
  current: Range,
  basis: RangeBasis,
  key: string | null,
  frequencies: readonly number[] | null | undefined,
  computed: Range,
): Range {
  return basis.edited && basis.key === key && basis.frequencies === frequencies ? current : computed;
}

// Epochs and learning rate of a standard run come from the user's preferences alone.
export function preferredTraining(preferences: unknown): { epochs: number; learningRate: number } {
  const record = (preferences && typeof preferences === 'object' ? preferences : {}) as Record<string, unknown>;
  return {
    epochs: finite(record.trainingEpochs) ? record.trainingEpochs : builtInTraining.epochs,
    learningRate: finite(record.learningRate) ? record.learningRate : builtInTraining.learningRate,
  };
}

// The record without `jobId`: no longer followed, no longer part of the batch.
export function withoutJob(tracking: ComputeTracking, jobId: number): ComputeTracking {
  return {
    trackedComputeJobId: tracking.trackedComputeJobId === jobId ? null : tracking.trackedComputeJobId,
    runMissingBatchJobIds: tracking.runMissingBatchJobIds.filter((id) => id !== jobId),
  };
}
