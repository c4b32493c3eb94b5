// Renaming one pool entry in place: Enter or leaving the field commits once, Escape drops the edit, and an
// empty name changes nothing.

import { useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { localStoreCommands as store } from '../../native/localStore';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import { nameOf } from './poolRules';
import { texts } from './texts';
import { errorOf } from './usePoolRecords';

export interface PoolRenameInput {
  username: string;
  onLog: (line: string) => void;
  onRenamed: (record: LocalMeasurementRecord) => void;
}

export function usePoolRename({ username, onLog, onRenamed }: PoolRenameInput) {
  const [renaming, setRenamingState] = useState<{ path: string; text: string } | null>(null);
  // The field's latest state for handlers that run after a re-render has closed it (blur after Enter).
  const renamingRef = useRef(renaming);
  const setRenaming = (next: { path: string; text: string } | null) => {
    renamingRef.current = next;
    setRenamingState(next);
  };
  // Enter commits and the field's blur that follows must not commit a second time.
  const committing = useRef(false);

  const commitRename = async () => {
    const field = renamingRef.current;
    if (!field || committing.current) return;
    const text = field.text.trim();
    if (text === '') {
      setRenaming(null);
      return;
    }
    committing.current = true;
    try {
      const record = await store.rename(username, field.path, text);
      if (record) onRenamed(record);
      setRenaming(null);
    } catch (error) {
      onLog(texts.renameFailed(errorOf(error)));
    } finally {
      committing.current = false;
    }
  };
  const renameKey = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      void commitRename();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      setRenaming(null);
    }
  };
  const startRename = (event: MouseEvent, record: LocalMeasurementRecord) => {
    event.preventDefault();
    setRenaming({ path: record.jsonPath, text: nameOf(record) });
  };

  return { renaming, setRenaming, commitRename, renameKey, startRename };
}
