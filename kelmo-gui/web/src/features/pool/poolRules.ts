// The pool panel's rules: merging records into the list, which entries it lists, the selection and the
// drag's paths, the legacy key's paths and which preview the viewer shows.

import type { LocalMeasurementRecord } from '../../native/records.generated';

const timeOf = (record: LocalMeasurementRecord) => {
  const at = Date.parse(record.measuredAt);
  return Number.isNaN(at) ? -Infinity : at;
};

// New records replace those of the same path, new paths are added; newest measurement first.
// Newest first; on equal times the incoming records (a batch just finished) stand before the listed ones.
export function mergePoolRecords(incoming: LocalMeasurementRecord[], list: LocalMeasurementRecord[]): LocalMeasurementRecord[] {
  const paths = new Set(incoming.map((record) => record.jsonPath));
  return [...incoming, ...list.filter((record) => !paths.has(record.jsonPath))].sort((a, b) => timeOf(b) - timeOf(a));
}

// The entries waiting for the user: those only local, and those a pass failed or found in conflict, which
// the user moves to another project (or again to the same one) to start a new pass. Queued and uploading
// entries are on their way and synced ones are cloud records.
const waitingForTheUser = new Set(['local_only', 'failed_retryable', 'failed_permanent']);
export const poolListed = (list: LocalMeasurementRecord[]) => list.filter((record) => waitingForTheUser.has(record.uploadStatus));

export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
export const nameOf = (record: LocalMeasurementRecord) => record.displayName || fileNameOf(record.jsonPath);

// A drag from an item takes the whole selection when the item is part of a selection of several.
export function dragPaths(path: string, selection: string[]): string[] {
  return selection.includes(path) && selection.length > 1 ? selection : [path];
}

// The paths of the old global pool: texts only, blank ones and repeats dropped; unreadable means none.
export function legacyPaths(stored: string | null): string[] {
  if (stored === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const paths = value.filter((item): item is string => typeof item === 'string' && item.trim() !== '');
  return [...new Set(paths)];
}

// The preview file of the first selected listed entry, else of the first listed one.
export function previewPathFor(
  listed: LocalMeasurementRecord[],
  selection: string[],
  inspectionFiles: ReadonlyMap<string, string>,
): string | null {
  const record = listed.find((r) => selection.includes(r.jsonPath)) ?? listed[0];
  if (!record) return null;
  return record.inspectionFile || inspectionFiles.get(record.jsonPath) || null;
}

export type BatchBadge = 'ready' | 'partial' | 'failed' | 'cancelled';

// A batch the operator stopped is cancelled, never failed, whatever it saved before the stop.
export function batchBadge(
  report: { success: boolean; savedFiles?: unknown[] | null; cancelled?: boolean } | null | undefined,
): BatchBadge | null {
  if (!report) return null;
  if (report.success) return 'ready';
  if (report.cancelled) return 'cancelled';
  return (report.savedFiles?.length ?? 0) > 0 ? 'partial' : 'failed';
}
