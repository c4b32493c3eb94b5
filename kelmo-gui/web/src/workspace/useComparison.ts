// The runs chosen for comparison and the record of each (the service's answer, else the listed copy). The
// analysis tab owns them: its sidebar switches measurements in and out, its results area single runs.

import { useQueries } from '@tanstack/react-query';
import { useCallback, useMemo, useState } from 'react';
import { useStableList } from '../ui/stableValues';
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
  const answered = answers.map((answer) => answer.data);
  const results = useStableList(
    runIds
      .map((id, i) => answered[i] ?? input.results.find((r) => r.runId === id) ?? null)
      .filter((r): r is AnalysisResult => r !== null),
  );
  const { rows, standardResultFor } = input;
  const comparedIds = useMemo(() => comparedMeasurementIds(rows, results), [rows, results]);
  const isComparable = useCallback(
    (row: Pick<WorkspaceRow, 'id'>) => standardResultFor(rows.find((r) => r.id === row.id)) !== null,
    [rows, standardResultFor],
  );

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
    records: {
      comparedRunIds: runIds,
      comparedResults: results,
      comparedMeasurementIds: comparedIds,
      isMeasurementComparable: isComparable,
    },
    actions: {
      selectRun,
      toggleCompareRun: toggleRun,
      swapCompareRun: swapRun,
      toggleMeasurementCompare: toggleMeasurement,
      clearComparison: () => setRunIds([]),
    },
  };
}
