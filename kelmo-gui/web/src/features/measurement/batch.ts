// Which result files of a finished batch go into the local pool, and the words the tab shows for a run.

import type { MeasurementProgressEvent } from '../../native/records.generated';
import type { RunReport } from '../../native/measurement';

export interface PoolEntry {
  path: string;
  displayName: string;
  inspectionFile: string | null;
}

const fileName = (path: string) => path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
const folderOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'), 0));
const withoutJson = (name: string) => name.slice(0, -'.json'.length);
const timeStamped = (name: string) => /^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.json$/i.test(name);

// A report without entries names only its saved files. Runners that wrote one time-stamped result beside
// named copies meant the stamped file as the result and the named copy as its name.
export function entriesFromSavedFiles(savedFiles: readonly string[], inspectionFile: string | null): PoolEntry[] {
  const kept = [...new Set(savedFiles.filter((p) => p.toLowerCase().endsWith('.json')))];
  const stamped = kept.map((p) => timeStamped(fileName(p)));
  const last = stamped.lastIndexOf(true);
  if (last < 0) return kept.map((path) => ({ path, displayName: withoutJson(fileName(path)), inspectionFile }));
  const path = kept[last];
  const named = kept.slice(last + 1).find((p, i) => !stamped[last + 1 + i] && folderOf(p) === folderOf(path));
  return [{ path, displayName: withoutJson(fileName(named ?? path)), inspectionFile }];
}

export function entriesToRegister(report: RunReport): PoolEntry[] {
  if (!Array.isArray(report.entries)) return entriesFromSavedFiles(report.savedFiles ?? [], report.inspectionFile ?? null);
  return report.entries
    .filter((e) => e.success && e.path)
    .map((e) => ({ path: e.path!, displayName: e.displayName, inspectionFile: e.inspectionFile ?? null }));
}

const cancelledError = (error: string | null | undefined) => /(^|: )measurement cancelled$/.test(error ?? '');

// The entry the operator's Stop interrupted is named as cancelled, not as failed.
export function failedEntryLines(report: RunReport, cancelled = false): string[] {
  if (!Array.isArray(report.entries)) return [];
  return report.entries
    .filter((e) => !e.success)
    .map((e) =>
      cancelled && cancelledError(e.error) ? `${e.displayName} cancelled.` : `${e.displayName} failed: ${e.error || 'Unknown error'}`,
    );
}

const capitalised = (pieces: string[]) =>
  pieces.filter((p) => p !== '').map((p) => p.charAt(0).toUpperCase() + p.slice(1)).join(' ');

// "external_cache" reads "External Cache".
export function sourceKindWords(kind: string): string {
  return capitalised(kind.split('_'));
}

export function phaseWords(phase: string | null | undefined): string {
  const words = capitalised((phase ?? '').split(/[-_\s]+/));
  return words === '' ? 'Waiting' : words;
}

export function progressPercent(progress: MeasurementProgressEvent | null): number {
  return Math.round((progress?.progress ?? 0) * 100);
}

export function counterText(word: string, index?: number | null, count?: number | null): string | null {
  return index && count ? `${word} ${index}/${count}` : null;
}

// The record shown once Stop was accepted: the batch goes on to the end of its current step.
export function cancellingProgress(previous: MeasurementProgressEvent | null, message: string): MeasurementProgressEvent {
  return {
    phase: 'cancelling',
    message,
    progress: previous?.progress ?? 0,
    positionIndex: previous?.positionIndex ?? null,
    positionCount: previous?.positionCount ?? null,
    repeatIndex: previous?.repeatIndex ?? null,
    repeatCount: previous?.repeatCount ?? null,
  };
}

export type BatchOutcome = 'completed' | 'failed' | 'cancelled';

// A batch the operator stopped reads as cancelled, whether the runner ended it with a report or with an
// error before its run folder existed; only a batch that was not stopped can have failed.
export function batchOutcome(success: boolean, stopAccepted: boolean, lastPhase: string | null | undefined): BatchOutcome {
  if (success) return 'completed';
  return stopAccepted || lastPhase === 'cancelled' ? 'cancelled' : 'failed';
}

const closingPhases = ['complete', 'failed', 'cancelled'];

// The record is the runner's (or the tab's) last word on a batch.
export const isClosing = (progress: MeasurementProgressEvent | null) => closingPhases.includes(progress?.phase ?? '');

// The record a progress event leaves. Events travel apart from the command's answer and may arrive after
// it: once the batch has ended only the runner's closing event still counts, so a late step never
// replaces how the batch ended. The runner closes a stopped batch at 100 %; the bar keeps how far the
// batch came instead.
export function nextProgress(
  previous: MeasurementProgressEvent | null,
  event: MeasurementProgressEvent,
  running = true,
): MeasurementProgressEvent | null {
  if (!running && !isClosing(event)) return previous;
  if (event.phase !== 'cancelled' || !previous) return event;
  return { ...previous, phase: event.phase, message: event.message };
}
