// The signed-in user's local pool, cached project snapshots and desktop sync state, read again whenever the
// store reports a change; all empty while nobody is signed in.

import { useCallback, useEffect, useRef, useState } from 'react';
import { localStoreCommands as store } from '../../native/localStore';
import type { DesktopSyncStatus, LocalMeasurementRecord, ProjectSnapshotRecord } from '../../native/records.generated';
import { useNativeEvent } from '../../native/useNativeEvent';
import type { CloudProject } from '../types';
import { snapshotInputs } from './rules';

export function useLocalPool(username: string) {
  const [pool, setPool] = useState<LocalMeasurementRecord[]>([]);
  const [snapshots, setSnapshots] = useState<ProjectSnapshotRecord[]>([]);
  const [syncStatus, setSyncStatus] = useState<DesktopSyncStatus | null>(null);
  // The user the latest answers belong to: an answer for an earlier user is dropped.
  const userRef = useRef(username);
  userRef.current = username;

  const loadAll = useCallback(async () => {
    const owner = userRef.current;
    if (!owner) return;
    try {
      const [records, cached, status] = await Promise.all([
        store.list(owner),
        store.listProjectSnapshots(owner),
        store.desktopSyncStatus(),
      ]);
      if (userRef.current !== owner) return;
      setPool(records);
      setSnapshots(cached);
      setSyncStatus(status);
    } catch (error) {
      console.warn('local desktop state unavailable', error);
    }
  }, []);

  // Reads the pool alone; the answer (null on failure or when the user changed) is also given back.
  const refreshPool = useCallback(async (): Promise<LocalMeasurementRecord[] | null> => {
    const owner = userRef.current;
    if (!owner) return null;
    try {
      const records = await store.list(owner);
      if (userRef.current !== owner) return null;
      setPool(records);
      return records;
    } catch (error) {
      console.warn('local measurements refresh failed', error);
      return null;
    }
  }, []);

  useEffect(() => {
    setPool([]);
    setSnapshots([]);
    setSyncStatus(null);
    if (username) void loadAll();
  }, [username, loadAll]);

  // Read again once the listener is live and after the stream reopens: a change made before then is not sent again.
  const reload = useCallback(() => void loadAll(), [loadAll]);
  useNativeEvent<unknown>('local-measurements-changed', username !== '', 'local measurement listener failed', reload, reload);
  useNativeEvent<DesktopSyncStatus>('desktop-sync-status', username !== '', 'desktop sync listener failed', setSyncStatus);

  return { pool, setPool, snapshots, setSnapshots, syncStatus, setSyncStatus, refreshPool, userRef };
}

export type LocalPool = ReturnType<typeof useLocalPool>;

// The store's offline copy of the cloud projects follows the list's content, not each new read of it.
export function useProjectSnapshotCache(username: string, cloudProjects: CloudProject[] | undefined, local: LocalPool) {
  const sentSnapshot = useRef('');
  const { setSnapshots, userRef } = local;
  useEffect(() => {
    // An empty list is sent too, so a deleted last project leaves the offline copy as well.
    if (!username || !cloudProjects) return;
    const projects = snapshotInputs(cloudProjects);
    const content = `${username}\n${JSON.stringify(projects)}`;
    if (content === sentSnapshot.current) return;
    sentSnapshot.current = content;
    store.syncProjectSnapshots(username, projects).then(
      (cached) => {
        if (userRef.current === username) setSnapshots(cached);
      },
      (error) => {
        sentSnapshot.current = '';
        console.warn('project snapshot cache failed', error);
      },
    );
  }, [username, cloudProjects, setSnapshots, userRef]);
}
