// Which result the single view shows.

import { resultsFor } from '../../workspace/resultMatch';
import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';

// The selected result, else the only compared one, else the selected measurement's newest. Nothing from
// another measurement: its curves would sit beside this measurement's SNR, RT and DRR.
export function displayedResult(
  selected: AnalysisResult | null,
  compared: readonly AnalysisResult[],
  measurement: WorkspaceRow | null | undefined,
  results: readonly AnalysisResult[],
): AnalysisResult | null {
  if (selected) return selected;
  if (compared.length === 1) return compared[0];
  return resultsFor(measurement, results)[0] ?? null;
}
