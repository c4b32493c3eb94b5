// Records an action got back, put into the cached lists so screens show them before the next read.

import type { QueryClient } from '@tanstack/react-query';
import { workspaceKeys } from './queries';
import type { WorkspaceRow } from './types';

const isRecord = (value: unknown): value is WorkspaceRow =>
  Boolean(value) && typeof value === 'object' && typeof (value as WorkspaceRow).id === 'number';

export function mergeMeasurements(client: QueryClient, token: string, records: unknown[]) {
  const incoming = records.filter(isRecord);
  if (incoming.length === 0) return;
  client.setQueryData<WorkspaceRow[]>(workspaceKeys.measurements(token), (old) => {
    const list = [...(old ?? [])];
    for (const record of incoming) {
      const at = list.findIndex((row) => row.id === record.id);
      if (at >= 0) list[at] = { ...list[at], ...record };
      else list.unshift(record);
    }
    return list;
  });
}

export function dropMeasurement(client: QueryClient, token: string, id: number) {
  client.setQueryData<WorkspaceRow[]>(workspaceKeys.measurements(token), (old) => old?.filter((row) => row.id !== id));
}

export function markStale(client: QueryClient, ...keys: Array<readonly unknown[]>) {
  for (const queryKey of keys) void client.invalidateQueries({ queryKey });
}
