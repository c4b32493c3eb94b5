// The pool's entries as the local store lists them, read again on its change event and merged with a
// finished batch's records, and the selection among the listed ones.

import { useEffect, useRef, useState } from 'react';
import { localStoreCommands as store } from '../../native/localStore';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import { useNativeEvent } from '../../native/useNativeEvent';
import { localStore, storageKeys } from '../../storage/storageKeys';
import { legacyPaths, mergePoolRecords, poolListed } from './poolRules';
import { texts } from './texts';

export const errorOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface PoolRecordsInput {
  username: string;
  onLog: (line: string) => void;
  batchRecords: LocalMeasurementRecord[];
  onForgetInspectionFiles: (paths: string[]) => void;
}

export function usePoolRecords({ username, onLog, batchRecords, onForgetInspectionFiles }: PoolRecordsInput) {
  const [records, setRecords] = useState<LocalMeasurementRecord[]>([]);
  const [selection, setSelection] = useState<string[]>([]);
  const legacyChecked = useRef(false);
  const logRef = useRef(onLog);
  logRef.current = onLog;

  const readPool = async () => {
    if (!username) {
      setRecords([]);
      setSelection([]);
      return;
    }
    if (!legacyChecked.current) {
      legacyChecked.current = true;
      const storage = localStore();
      const paths = legacyPaths(storage?.getItem(storageKeys.legacyPoolPaths) ?? null);
      if (paths.length > 0) {
        storage?.removeItem(storageKeys.legacyPoolPaths);
        logRef.current(texts.legacySkipped(paths.length));
      }
    }
    try {
      setRecords(mergePoolRecords(await store.list(username), []));
    } catch (error) {
      logRef.current(texts.readFailed(errorOf(error)));
    }
  };
  const readRef = useRef(readPool);
  readRef.current = readPool;

  useEffect(() => {
    void readRef.current();
  }, [username]);
  // Read again once the listener is live and after the stream reopens: a change made before then is not sent again.
  const reread = () => void readRef.current();
  useNativeEvent<unknown>('local-measurements-changed', username !== '', 'local measurement listener failed', reread, reread);
  // A finished batch's results come first, and the viewer shows the newest of them: an earlier selection no
  // longer applies.
  useEffect(() => {
    if (batchRecords.length === 0) return;
    setRecords((list) => mergePoolRecords(batchRecords, list));
    setSelection([]);
  }, [batchRecords]);

  const listed = poolListed(records);
  const listedKey = listed.map((r) => r.jsonPath).join('\n');
  useEffect(() => {
    const paths = new Set(listedKey.split('\n'));
    setSelection((old) => (old.every((p) => paths.has(p)) ? old : old.filter((p) => paths.has(p))));
  }, [listedKey]);

  // Entries that left the pool (deleted, or taken into a project) go at once, before the store's next list.
  const forget = (paths: string[]) => {
    const gone = new Set(paths);
    setRecords((list) => list.filter((r) => !gone.has(r.jsonPath)));
    setSelection((old) => old.filter((p) => !gone.has(p)));
    onForgetInspectionFiles(paths);
  };
  const toggle = (path: string) => setSelection((old) => (old.includes(path) ? old.filter((p) => p !== path) : [...old, path]));
  // A record the store changed (renamed) takes its place in the list.
  const merge = (record: LocalMeasurementRecord) => setRecords((list) => mergePoolRecords([record], list));

  return { listed, selection, setSelection, toggle, forget, merge, reread };
}
