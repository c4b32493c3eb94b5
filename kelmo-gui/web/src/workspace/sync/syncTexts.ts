// The notices of queueing and of its upload: the queued one is replaced once the upload has gone through.

export const queuedForSyncText = (name: string) => `Measurement '${name}' is queued locally for sync.`;
export const syncedText = (name: string) => `Measurement '${name}' is synced.`;
