// The trash's records and where a restored record goes back into the cached measurement list.

import type { WorkspaceRow } from './types';

export interface TrashedMeasurement {
  id: number;
  title?: string | null;
  projectId?: number | null;
  projectName?: string | null;
  sourceDataPath?: string | null;
  deletedAt?: string | null;
  purgeAfter?: string | null;
}

const timeOf = (row: WorkspaceRow) => {
  const at = Date.parse(row.measuredAt || row.createdAt || '');
  return Number.isNaN(at) ? -Infinity : at;
};

// The list with the restored record in it once (a held copy is replaced), newest first by measurement time,
// else creation time; records without either go last.
export function withRestored(list: WorkspaceRow[] | undefined, restored: WorkspaceRow): WorkspaceRow[] {
  const others = (list ?? []).filter((row) => row.id !== restored.id);
  return [...others, restored].sort((a, b) => timeOf(b) - timeOf(a));
}
