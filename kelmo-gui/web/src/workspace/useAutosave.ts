// Autosave of the record being edited: one metadata update 700 ms after the last change, one request in
// flight per measurement (a newer snapshot goes out when it settles), and a save still waiting for its delay
// is sent at once for its own measurement when the selection moves on.

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../cloud/errors';
import { autosaveDelayMs, autosaveStep, savedShownMs, type AutosaveState } from './autosave';
import { mergeMeasurements, markStale } from './cacheUpdates';
import { hasBleData, measurementPayload, payloadSnapshot, recordSnapshot, type Draft, type MeasurementPayload } from './draft';
import { workspaceKeys, type Cloud } from './queries';
import type { WorkspaceRow } from './types';

interface Save {
  id: number;
  payload: MeasurementPayload;
  snapshot: string;
}

interface AutosaveInput {
  cloud: Cloud;
  token: string;
  selectedId: number | null;
  rows: WorkspaceRow[] | undefined;
  draft: Draft;
  sourcePath: string | null;
  edited: boolean;
}

export function useAutosave({ cloud, token, selectedId, rows, draft, sourcePath, edited }: AutosaveInput) {
  const client = useQueryClient();
  const [state, setState] = useState<AutosaveState>('idle');
  const [error, setError] = useState('');
  const lastSent = useRef<string | null>(null);
  const waiting = useRef<{ save: Save; timer: ReturnType<typeof setTimeout> } | null>(null);
  const inFlight = useRef(new Set<number>());
  const queued = useRef(new Map<number, Save>());
  const shownId = useRef<number | null>(selectedId);
  const calmTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  shownId.current = selectedId;

  const listed = rows?.find((row) => row.id === selectedId && row.id > 0) ?? null;

  const send = useCallback(
    (save: Save) => {
      if (inFlight.current.has(save.id)) {
        queued.current.set(save.id, save);
        return;
      }
      inFlight.current.add(save.id);
      const mine = () => shownId.current === save.id;
      if (mine()) {
        setState('saving');
        setError('');
      }
      cloud.measurements
        .saveMeasurementMetadata(save.id, save.payload)
        .then((record) => {
          mergeMeasurements(client, token, [record]);
          markStale(client, workspaceKeys.projects(token));
          if (!mine()) return;
          lastSent.current = recordSnapshot(record as WorkspaceRow);
          setState('saved');
          if (calmTimer.current) clearTimeout(calmTimer.current);
          calmTimer.current = setTimeout(() => setState((s) => (s === 'saved' ? 'idle' : s)), savedShownMs);
        })
        .catch((failure: unknown) => {
          if (!mine()) return;
          setState('error');
          setError(errorText(failure));
        })
        .finally(() => {
          inFlight.current.delete(save.id);
          const next = queued.current.get(save.id);
          queued.current.delete(save.id);
          if (next) send(next);
        });
    },
    [cloud, client, token],
  );

  const flushWaiting = useCallback(() => {
    const pending = waiting.current;
    if (!pending) return;
    clearTimeout(pending.timer);
    waiting.current = null;
    send(pending.save);
  }, [send]);

  // The selection moved: a save still waiting goes out now, for the measurement it was made for.
  const previousId = useRef(selectedId);
  useEffect(() => {
    if (previousId.current === selectedId) return;
    previousId.current = selectedId;
    flushWaiting();
    lastSent.current = null;
  }, [selectedId, flushWaiting]);

  const payload = measurementPayload(draft, sourcePath, listed?.projectId ?? null);
  const snapshot = payloadSnapshot(payload);
  const record = listed ? recordSnapshot(listed) : null;

  useEffect(() => {
    if (waiting.current && waiting.current.save.id === listed?.id) {
      clearTimeout(waiting.current.timer);
      waiting.current = null;
    }
    const step = autosaveStep({
      signedIn: token !== '',
      cloudId: listed?.id ?? null,
      titleBlank: draft.title.trim() === '',
      hasSource: Boolean(sourcePath),
      hasBle: hasBleData(draft),
      payloadSnapshot: snapshot,
      recordSnapshot: record,
      lastSent: lastSent.current,
      state,
      edited,
    });
    if (step.kind === 'reset') {
      lastSent.current = null;
      setState('idle');
      setError('');
    } else if (step.kind === 'idle') {
      setState('idle');
    } else if (step.kind === 'unchanged') {
      lastSent.current = snapshot;
      setState((s) => (s === 'saving' || s === 'saved' ? s : 'idle'));
      if (state !== 'saving' && state !== 'saved') setError('');
    } else if (step.kind === 'schedule') {
      const save = { id: listed!.id, payload, snapshot };
      const timer = setTimeout(() => {
        waiting.current = null;
        lastSent.current = save.snapshot;
        send(save);
      }, autosaveDelayMs);
      waiting.current = { save, timer };
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs on changes of what is sent, not on every render or state change
  }, [snapshot, listed?.id, token, edited]);

  useEffect(
    () => () => {
      if (calmTimer.current) clearTimeout(calmTimer.current);
      if (waiting.current) clearTimeout(waiting.current.timer);
    },
    [],
  );

  const retry = useCallback(() => {
    if (!listed || draft.title.trim() === '') return;
    if (waiting.current) clearTimeout(waiting.current.timer);
    waiting.current = null;
    lastSent.current = snapshot;
    send({ id: listed.id, payload, snapshot });
  }, [listed, draft.title, snapshot, payload, send]);

  return { state, error, retry, flushWaiting };
}
