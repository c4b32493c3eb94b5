// The signed-in user's local pool, cached project snapshots and desktop sync state, read again whenever the
// store reports a change; all empty while nobody is signed in.

import { useCallback, useEffect, useRef, useState } from 'react';
import { localStoreCommands as store } from '../../native/localStore';
import type { DesktopSyncStatus, LocalMeasurementRecord, ProjectSnapshotRecord } from '../../native/records.generated';
import { useNativeEvent } from '../../native/useNativeEvent';
import type { CloudProject } from '../types';
import { goneSnapshot, snapshotInputs, snapshotUpdate } from './rules';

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

// The store's offline copy of the cloud projects follows the list's content, not each new read of it. A
// cached project that a list read (an empty one too) no longer holds goes to the copy marked gone, so the
// copy never brings it back while the list cannot be read; the store's answer, without it, sends nothing more.
export function useProjectSnapshotCache(username: string, cloudProjects: CloudProject[] | undefined, local: LocalPool) {
  const sent = useRef({ listed: '', gone: new Set<string>() });
  const { snapshots, setSnapshots, userRef } = local;
  useEffect(() => {
    if (!username || !cloudProjects) return;
    const { listed, gone } = snapshotUpdate(cloudProjects, snapshots);
    const content = `${username}\n${JSON.stringify(listed)}`;
    if (content === sent.current.listed && gone.every((p) => sent.current.gone.has(p.projectId))) return;
    sent.current = { listed: content, gone: new Set(gone.map((p) => p.projectId)) };
    store.syncProjectSnapshots(username, [...listed, ...gone]).then(
      (cached) => {
        if (userRef.current === username) setSnapshots(cached);
      },
      (error) => {
        sent.current = { listed: '', gone: new Set() };
        console.warn('project snapshot cache failed', error);
      },
    );
  }, [username, cloudProjects, snapshots, setSnapshots, userRef]);
}

// A project this page deleted leaves the offline copy at once, before the next list read (which may fail).
export function forgetProjectSnapshot(username: string, projects: CloudProject[] | undefined, id: number, local: LocalPool) {
  const entry = snapshotInputs(projects ?? []).find((p) => p.projectId === String(id));
  if (!username || !entry) return;
  store.syncProjectSnapshots(username, [goneSnapshot(entry)]).then(
    (cached) => {
      if (local.userRef.current === username) local.setSnapshots(cached);
    },
    (error) => console.warn('project snapshot cache failed', error),
  );
}
