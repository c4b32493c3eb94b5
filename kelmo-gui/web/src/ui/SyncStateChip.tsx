// Where a measurement stands on its way from this computer to the cloud, as a small chip beside its row;
// a failed or conflicted one carries its failure text.

export type SyncState = 'local' | 'queued' | 'uploading' | 'synced' | 'failed' | 'conflict';

export const syncStateWords: Record<SyncState, string> = {
  local: 'Local only',
  queued: 'Queued',
  uploading: 'Uploading',
  synced: 'Synced',
  failed: 'Failed',
  conflict: 'Conflict',
};

const tone: Record<SyncState, string> = {
  local: 'is-muted',
  queued: 'is-warning',
  uploading: 'is-warning',
  synced: 'is-ok',
  failed: 'is-danger',
  conflict: 'is-danger',
};

// Nothing is shown for a measurement that did not come from this computer (no state).
export function SyncStateChip({ sync }: { sync: { state: SyncState; error: string | null } | null }) {
  if (!sync) return null;
  const { state, error } = sync;
  const words = syncStateWords[state];
  const text = error ? `${words}: ${error}` : words;
  // The whole text on hover too: a narrow row shortens the chip.
  return (
    <span className={`status-chip sync-chip ${tone[state]}`} data-sync-state={state} title={text}>
      {text}
    </span>
  );
}
