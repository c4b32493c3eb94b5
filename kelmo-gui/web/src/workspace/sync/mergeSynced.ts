// Cloud records an upload or a move gave back, merged into the cached measurement list by id, newest first.

import type { QueryClient } from '@tanstack/react-query';
import { workspaceKeys } from '../queries';
import type { WorkspaceRow } from '../types';

const timeOf = (row: WorkspaceRow) => {
  const at = Date.parse(row.measuredAt ?? row.createdAt ?? '');
  return Number.isNaN(at) ? -Infinity : at;
};

export function mergedNewestFirst(list: WorkspaceRow[], records: WorkspaceRow[]): WorkspaceRow[] {
  const byId = new Map(list.map((row) => [row.id, row]));
  for (const record of records) byId.set(record.id, { ...byId.get(record.id), ...record });
  return [...byId.values()].sort((a, b) => timeOf(b) - timeOf(a));
}

export function mergeSynced(client: QueryClient, token: string, records: WorkspaceRow[]) {
  if (records.length === 0) return;
  client.setQueryData<WorkspaceRow[]>(workspaceKeys.measurements(token), (old) => mergedNewestFirst(old ?? [], records));
}
