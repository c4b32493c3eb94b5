import { useCallback, useState } from 'react';
import type { DesktopSyncStatus } from '../native/records.generated';
import { useNativeEvent } from '../native/useNativeEvent';

// What the native side reports while signed in: a revision counted up with each change of the local pool,
// and the latest desktop sync status.
export function useDesktopEvents(signedIn: boolean) {
  const [poolRevision, setPoolRevision] = useState(0);
  const [syncStatus, setSyncStatus] = useState<DesktopSyncStatus | null>(null);
  useNativeEvent<unknown>('local-measurements-changed', signedIn, 'local measurement listener failed', () =>
    setPoolRevision((r) => r + 1),
  );
  useNativeEvent<DesktopSyncStatus>('desktop-sync-status', signedIn, 'desktop sync listener failed', setSyncStatus);
  const reset = useCallback(() => {
    setPoolRevision(0);
    setSyncStatus(null);
  }, []);
  return { poolRevision, syncStatus, reset };
}
