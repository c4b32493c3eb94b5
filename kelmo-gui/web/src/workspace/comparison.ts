// Which runs are compared, in the order they were chosen. The analysis tab's sidebar toggles whole
// measurements and the results area toggles single runs; both change the one list these rules keep.

import { resultMatchesMeasurement } from './resultMatch';
import type { AnalysisResult, WorkspaceRow } from './types';

type Matchable = Pick<AnalysisResult, 'runId' | 'measurementId' | 'dataFile'>;
type Measured = Pick<WorkspaceRow, 'id' | 'sourceDataPath'>;

// A run joins at the end (once) or leaves.
export function withRun(ids: readonly string[], runId: string, on: boolean): string[] {
  if (!on) return ids.filter((id) => id !== runId);
  return ids.includes(runId) ? [...ids] : [...ids, runId];
}

// One run takes another's place, keeping its position; a run compared elsewhere is not taken twice.
export function swappedRun(ids: readonly string[], oldId: string, newId: string): string[] {
  if (oldId === newId || ids.includes(newId)) return [...ids];
  return ids.map((id) => (id === oldId ? newId : id));
}

// Switching a measurement off takes every compared run of it away. A run whose record has not arrived yet
// cannot be told apart, so it stays.
export function withoutMeasurement(ids: readonly string[], compared: readonly Matchable[], measurement: Measured): string[] {
  const gone = new Set(compared.filter((r) => resultMatchesMeasurement(r, measurement)).map((r) => r.runId));
  return ids.filter((id) => !gone.has(id));
}

// The measurements the sidebar shows as compared: those with at least one compared run.
export function comparedMeasurementIds(rows: readonly Measured[], compared: readonly Matchable[]): number[] {
  return rows.filter((row) => compared.some((r) => resultMatchesMeasurement(r, row))).map((row) => row.id);
}
