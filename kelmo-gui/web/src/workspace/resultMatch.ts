// Which saved results belong to a measurement. One rule for every screen, so the analysis tab, its run
// pickers and the workspace's own picks never disagree about whose result is shown.

import type { AnalysisResult, WorkspaceRow } from './types';

type Matchable = Pick<AnalysisResult, 'measurementId' | 'dataFile'>;
type Measured = Pick<WorkspaceRow, 'id' | 'sourceDataPath'>;

function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// A result that names its measurement belongs to that one only: runs reuse file names (`Air_1.json` in
// every run folder), so a path rule would hand it to strangers. The path rules serve results without one.
export function resultMatchesMeasurement(result: Matchable, measurement: Measured): boolean {
  if (result.measurementId != null) return result.measurementId === measurement.id;
  const source = measurement.sourceDataPath ?? '';
  const dataFile = result.dataFile ?? '';
  if (source !== '' && dataFile === source) return true;
  const name = lastSegment(source);
  return name !== '' && lastSegment(dataFile) === name;
}

// Milliseconds of an RFC 3339 text; one that does not parse sorts before every real time.
export function resultTime(text: string | null | undefined): number {
  const ms = Date.parse(text ?? '');
  return Number.isNaN(ms) ? -Infinity : ms;
}

// A measurement's results, newest `generatedAt` first (compared as times, not as texts).
export function resultsFor<R extends Matchable & Pick<AnalysisResult, 'generatedAt'>>(
  measurement: Measured | null | undefined,
  results: readonly R[],
): R[] {
  if (!measurement) return [];
  return results
    .filter((r) => resultMatchesMeasurement(r, measurement))
    .sort((a, b) => resultTime(b.generatedAt) - resultTime(a.generatedAt) || 0);
}

export function latestResultFor<R extends Matchable & Pick<AnalysisResult, 'generatedAt'>>(
  measurement: Measured | null | undefined,
  results: readonly R[],
): R | null {
  return resultsFor(measurement, results)[0] ?? null;
}
