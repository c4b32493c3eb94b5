// The runs chosen for comparison and the record of each (the service's answer, else the listed copy). The
// analysis tab owns them: its sidebar switches measurements in and out, its results area single runs.

import { useQueries } from '@tanstack/react-query';
import { useState } from 'react';
import { comparedMeasurementIds, swappedRun, withoutMeasurement, withRun } from './comparison';
import { queryOptions, type Cloud, type WorkspaceView } from './queries';
import type { AnalysisResult, WorkspaceRow } from './types';

export interface ComparisonInput {
  cloud: Cloud;
  view: WorkspaceView;
  rows: WorkspaceRow[];
  results: AnalysisResult[];
  standardResultFor: (row: WorkspaceRow | undefined) => AnalysisResult | null;
  selectMeasurement: (id: number) => void;
  setSelectedRunId: (id: string | null) => void;
  setSelectedJobId: (id: number | null) => void;
}

export function useComparison(input: ComparisonInput) {
  const [runIds, setRunIds] = useState<string[]>([]);
  const answers = useQueries({ queries: runIds.map((id) => queryOptions.result(input.cloud, input.view, id, true)) });
  const results = runIds
    .map((id, i) => answers[i]?.data ?? input.results.find((r) => r.runId === id) ?? null)
    .filter((r): r is AnalysisResult => r !== null);

  const selectRun = (result: AnalysisResult) => {
    input.setSelectedRunId(result.runId);
    input.setSelectedJobId(result.jobId ?? null);
  };
  const toggleRun = (result: AnalysisResult, on: boolean) => {
    setRunIds((ids) => withRun(ids, result.runId, on));
    if (on) selectRun(result);
  };
  const swapRun = (old: AnalysisResult, next: AnalysisResult) => {
    setRunIds((ids) => swappedRun(ids, old.runId, next.runId));
    selectRun(next);
  };
  // The sidebar's toggle: on selects the measurement and compares its newest standard run (nothing more
  // without one); off takes all of its runs out.
  const toggleMeasurement = (id: number, on: boolean) => {
    const row = input.rows.find((r) => r.id === id);
    if (!row) return;
    if (!on) return setRunIds((ids) => withoutMeasurement(ids, results, row));
    input.selectMeasurement(id);
    const newest = input.standardResultFor(row);
    if (newest) toggleRun(newest, true);
  };

  return {
    comparedRunIds: runIds,
    comparedResults: results,
    comparedMeasurementIds: comparedMeasurementIds(input.rows, results),
    isMeasurementComparable: (row: Pick<WorkspaceRow, 'id'>) => input.standardResultFor(input.rows.find((r) => r.id === row.id)) !== null,
    selectRun,
    toggleCompareRun: toggleRun,
    swapCompareRun: swapRun,
    toggleMeasurementCompare: toggleMeasurement,
    clearComparison: () => setRunIds([]),
  };
}
