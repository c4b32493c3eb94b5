// Choices the workspace makes for the screens from the data that arrived.

import { isStandardMode } from './jobMerge';
import { resultMatchesMeasurement } from './resultMatch';
import type { AnalysisJob, AnalysisResult, WorkspaceRow } from './types';

interface ComputeServer {
  id: number;
  status?: string;
}

// When the server list arrives and none is chosen: the first "NORMAL" one, else the first.
export function defaultComputeServer(servers: unknown[], chosen: number | null): number | null {
  if (chosen !== null) return chosen;
  const list = servers.filter((s): s is ComputeServer => Boolean(s) && typeof (s as ComputeServer).id === 'number');
  return (list.find((s) => s.status === 'NORMAL') ?? list[0])?.id ?? null;
}

// The administration screen's device once its list arrives: none for an empty list, else the chosen serial
// while the list still holds it, else the first device's.
export function defaultAdminDevice(devices: unknown[], chosen: string | null): string | null {
  const serials = devices
    .map((d) => (d && typeof d === 'object' ? (d as { serialNumber?: unknown }).serialNumber : undefined))
    .filter((serial): serial is string => typeof serial === 'string');
  if (devices.length === 0) return null;
  if (chosen !== null && serials.includes(chosen)) return chosen;
  return serials[0] ?? null;
}

// The result to select for the selected job: one with that job id, when it is not already selected.
export function resultForJob(results: AnalysisResult[], jobId: number | null, selectedRunId: string | null): string | null {
  if (jobId === null) return null;
  const match = results.find((r) => r.jobId === jobId);
  return match && match.runId !== selectedRunId ? match.runId : null;
}

// Cloud measurements with neither a standard result nor an active job: the one-click analysis candidates.
export function defaultAnalysisIds(
  rows: WorkspaceRow[],
  standardResults: Array<AnalysisResult & { runMode?: string | null }>,
  activeJobs: Map<number, AnalysisJob>,
): number[] {
  const standard = standardResults.filter((r) => isStandardMode(r.runMode));
  const analysed = (row: WorkspaceRow) => standard.some((r) => resultMatchesMeasurement(r, row));
  return rows.filter((row) => row.id > 0 && !activeJobs.has(row.id) && !analysed(row)).map((row) => row.id);
}
