// The runs chosen for comparison (in the order chosen) and the result record of each: the service's answer,
// else the listed copy.

import { useQueries } from '@tanstack/react-query';
import { useState } from 'react';
import { queryOptions } from '../../workspace/queries';
import type { AnalysisResult } from '../../workspace/types';
import type { Workspace } from '../../workspace/WorkspaceProvider';

export function useComparison(ws: Workspace) {
  const [runIds, setRunIds] = useState<string[]>([]);
  const answers = useQueries({ queries: runIds.map((id) => queryOptions.result(ws.cloud, ws.view, id, true)) });
  const results = runIds
    .map((id, i) => answers[i]?.data ?? ws.results.find((r) => r.runId === id) ?? null)
    .filter((r): r is AnalysisResult => r !== null);
  const select = (result: AnalysisResult) => {
    ws.setSelectedRunId(result.runId);
    ws.setSelectedJobId(result.jobId ?? null);
  };
  const toggle = (result: AnalysisResult, on: boolean) => {
    setRunIds((ids) => (on ? (ids.includes(result.runId) ? ids : [...ids, result.runId]) : ids.filter((id) => id !== result.runId)));
    if (on) select(result);
  };
  return { runIds, results, select, toggle, clear: () => setRunIds([]), setRunIds };
}
