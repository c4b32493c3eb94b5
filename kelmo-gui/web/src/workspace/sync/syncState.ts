// The sync state a row shows: where its pool entry stands on the way to the cloud, with the failure text of
// the last pass that failed it (kept for the page's life; the store keeps only the state).

import type { LocalMeasurementRecord, UploadStatus } from '../../native/records.generated';
import type { SyncState } from '../../ui/SyncStateChip';
import type { WorkspaceRow } from '../types';
import { digitsId, entryOfRow, pathKey } from './rules';

export interface RowSyncState {
  state: SyncState;
  // The failure text of a failed or conflicted entry, when a pass of this page saw it.
  error: string | null;
}

const stateOfStatus: Record<UploadStatus, SyncState> = {
  local_only: 'local',
  assigned_pending_upload: 'queued',
  uploading: 'uploading',
  uploaded: 'synced',
  failed_retryable: 'failed',
  failed_permanent: 'conflict',
};

export function entrySyncState(entry: LocalMeasurementRecord, failures: ReadonlyMap<string, string>): RowSyncState {
  const state = stateOfStatus[entry.uploadStatus];
  const failed = state === 'failed' || state === 'conflict';
  return { state, error: failed ? (failures.get(pathKey(entry.jsonPath)) ?? null) : null };
}

// A local row's entry, or the entry a cloud record was uploaded from (by client id, else by cloud id); a
// cloud record from elsewhere has no sync state.
export function rowSyncState(
  row: Pick<WorkspaceRow, 'id' | 'clientRef'>,
  pool: LocalMeasurementRecord[],
  failures: ReadonlyMap<string, string>,
): RowSyncState | null {
  const entry =
    row.id < 0
      ? entryOfRow(pool, row)
      : (pool.find((e) => typeof row.clientRef === 'string' && e.clientMeasurementId.trim() === row.clientRef) ??
        pool.find((e) => digitsId(e.cloudMeasurementId) === row.id) ??
        null);
  return entry ? entrySyncState(entry, failures) : null;
}
