// The synchronisation pass and what starts it: pending entries, the retry timer, the window coming back
// (focus, online, visible) and queueing. One pass at a time; a trigger while one runs is dropped, unless it
// asks for more than a plain pass (local-only entries, automatic analysis): that one runs next.

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { syncDesktopMeasurement } from '../../cloud/uploads';
import { readLocalTextFile } from '../../native/fileLoader';
import { localStoreCommands as store } from '../../native/localStore';
import { markStale } from '../cacheUpdates';
import type { Notices } from '../notices';
import { workspaceKeys, type Cloud } from '../queries';
import type { WorkspaceRow } from '../types';
import { startAutoAnalysisOnce, type AutoAnalysisStart } from './autoAnalysis';
import { mergeSynced } from './mergeSynced';
import { runPass, type PassSteps, type SyncAnswer } from './pass';
import { createRetryTimer } from './retryTimer';
import { displayNameFor, isPending, pathKey, type PassOptions } from './rules';
import { queuedForSyncText, syncedText } from './syncTexts';
import type { LocalPool } from './useLocalPool';

interface SyncInput {
  cloud: Cloud;
  token: string;
  username: string;
  local: LocalPool;
  notices: Notices;
  cloudMeasurements: WorkspaceRow[] | undefined;
  onAutoAnalysis?: AutoAnalysisStart;
}

const mergedOptions = (a: PassOptions | null, b: PassOptions): PassOptions => ({
  includeFailed: Boolean(a?.includeFailed || b.includeFailed),
  includeLocalOnly: Boolean(a?.includeLocalOnly || b.includeLocalOnly),
  autoAnalysis: Boolean(a?.autoAnalysis || b.autoAnalysis),
});

export function useSyncPass(input: SyncInput) {
  const client = useQueryClient();
  const latest = useRef(input);
  latest.current = input;
  const running = useRef(false);
  // Options asked for while a pass ran that it may not cover (local-only entries, automatic analysis):
  // they run as the next pass as soon as this one ends.
  const followUp = useRef<PassOptions | null>(null);
  // Entries a pass left "uploading" because the store would not record their failure: they are no pending
  // work for the pool trigger, else a pass would start again at once, and again.
  const stalled = useRef(new Set<string>());
  // Pool entries (by path key) whose upload or move is to start their analysis, whichever pass takes them.
  const toAnalyse = useRef(new Set<string>());
  // The failure text of each entry (by path key) that a pass of this page failed, for its row.
  const [failures, setFailures] = useState<ReadonlyMap<string, string>>(new Map());
  const noteFailure = useCallback((path: string, text: string | null) => {
    const key = pathKey(path);
    setFailures((old) => {
      if (text === null ? !old.has(key) : old.get(key) === text) return old;
      const next = new Map(old);
      if (text === null) next.delete(key);
      else next.set(key, text);
      return next;
    });
  }, []);
  // Set false when this workspace ends (sign-out, another user): a pass still running then keeps nothing.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const pass = useCallback(
    async (options: PassOptions = {}) => {
      const { token, username } = latest.current;
      if (!token || !username) return;
      if (running.current) {
        if (options.includeLocalOnly || options.autoAnalysis) followUp.current = mergedOptions(followUp.current, options);
        return;
      }
      running.current = true;
      // A refreshed token keeps the session; a sign-out or another user ends it.
      const live = () => alive.current && latest.current.username === username && latest.current.token !== '';
      const steps: PassSteps = {
        requestSync: () => store.requestDesktopSync(),
        listPool: () => store.list(username),
        markUploading: (path) => store.markUploading(username, path),
        markUploaded: async (path, id) => {
          const answer = await store.markUploaded(username, path, id);
          if (live()) {
            noteFailure(path, null);
            const name = displayNameFor(path, latest.current.local.pool);
            latest.current.notices.replace('workspace', queuedForSyncText(name), syncedText(name));
          }
          return answer;
        },
        markFailed: async (path, error, conflict) => {
          if (live()) noteFailure(path, error);
          return store.markUploadFailed(username, path, error, conflict);
        },
        readFile: readLocalTextFile,
        upload: (metadata, fileName, text) =>
          syncDesktopMeasurement(token, metadata, fileName, text) as Promise<SyncAnswer>,
        move: (updates) => latest.current.cloud.measurements.bulkUpdateMeasurements(updates),
        merged: (records, stale) => {
          if (!live()) return;
          const now = latest.current.token;
          mergeSynced(client, now, records);
          markStale(client, ...stale.map((key) => workspaceKeys[key](now)));
        },
        autoAnalysis: (record, id) => {
          if (!live()) return;
          const found = record ?? latest.current.cloudMeasurements?.find((row) => row.id === id) ?? null;
          startAutoAnalysisOnce(latest.current.onAutoAnalysis, found, id);
        },
        analysesEntry: (entry) => toAnalyse.current.delete(pathKey(entry.jsonPath)),
        live,
        setSyncStatus: (status) => latest.current.local.setSyncStatus(status),
        setPool: (pool) => latest.current.local.setPool(pool),
        notice: (text) => latest.current.notices.set('workspace', text),
      };
      let fresh: Awaited<ReturnType<typeof store.list>> | null = null;
      try {
        const stuck = await runPass(steps, options);
        stalled.current = new Set(stuck === null ? [] : [stuck]);
        if (live()) fresh = await store.list(username);
      } catch (error) {
        console.warn('desktop sync pass ended', error);
      } finally {
        running.current = false;
      }
      // Taken after the guard is cleared: entries still pending now start the next pass at once.
      if (fresh && live()) latest.current.local.setPool(fresh);
      const next = followUp.current;
      followUp.current = null;
      if (next && live()) await pass(next);
    },
    [client, noteFailure],
  );

  const retry = useCallback(() => void pass({ includeFailed: true }), [pass]);
  const timer = useRef<ReturnType<typeof createRetryTimer> | null>(null);
  timer.current ??= createRetryTimer(retry);
  useEffect(() => () => timer.current?.cancel(), []);

  const { token, username } = input;
  const { pool } = input.local;
  useEffect(() => {
    const signedIn = Boolean(token && username);
    if (signedIn && pool.some((entry) => isPending(entry) && !stalled.current.has(entry.jsonPath))) void pass();
    timer.current!.reset(
      signedIn && pool.some((entry) => entry.uploadStatus === 'failed_retryable') && navigator.onLine !== false,
    );
  }, [token, username, pool, pass]);

  useEffect(() => {
    if (!token || !username) return;
    const comeBack = () => {
      timer.current!.recordRetry();
      retry();
    };
    const visible = () => {
      if (document.visibilityState === 'visible') comeBack();
    };
    window.addEventListener('online', comeBack);
    window.addEventListener('focus', comeBack);
    document.addEventListener('visibilitychange', visible);
    return () => {
      window.removeEventListener('online', comeBack);
      window.removeEventListener('focus', comeBack);
      document.removeEventListener('visibilitychange', visible);
    };
  }, [token, username, retry]);

  const analyseOnUpload = useCallback((paths: string[]) => {
    for (const path of paths) toAnalyse.current.add(pathKey(path));
  }, []);

  return { runSyncPass: pass, analyseOnUpload, syncFailures: failures };
}
