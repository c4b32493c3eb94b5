// The panel "Measurement pool": the signed-in user's result files that are only local or that a sync pass
// failed or found in conflict, to select, rename, remove and move into a project (by drag, by the move action
// of one entry or of the selection), with the inspection viewer at its foot.

import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { localStoreCommands as store } from '../../native/localStore';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import { useNativeEvent } from '../../native/useNativeEvent';
import { localStore, storageKeys } from '../../storage/storageKeys';
import { Button } from '../../ui/Button';
import { Card, EmptyState } from '../../ui/Card';
import { passedThreshold, useInternalDrag } from '../../ui/internalDrag';
import { Notice } from '../../ui/Notice';
import { SyncStateChip, type SyncState } from '../../ui/SyncStateChip';
import { InspectionViewer } from './InspectionViewer';
import { MoveToProject, type PoolTargetProject } from './MoveToProject';
import { batchBadge, type BatchBadge, dragPaths, fileNameOf, legacyPaths, mergePoolRecords, nameOf, poolListed, previewPathFor } from './poolRules';
import { poolRowFacts } from './rowFacts';
import { texts } from './texts';

export interface MeasurementPoolProps {
  username: string;
  // A line for the measurement tab's activity log.
  onLog: (line: string) => void;
  // Records a batch registered, merged into the list as they arrive.
  batchRecords: LocalMeasurementRecord[];
  // Result path → inspection file, remembered by the measurement tab when a batch ends.
  inspectionFiles: ReadonlyMap<string, string>;
  onForgetInspectionFiles: (paths: string[]) => void;
  lastReport: { success: boolean; savedFiles?: string[] | null; cancelled?: boolean } | null;
  assignmentNotice: string;
  showInspection: boolean;
  // The projects entries can be queued for without a drag, and the queueing itself (the paths taken).
  projects?: readonly PoolTargetProject[];
  onQueueForProject?: (paths: string[], projectId: number) => Promise<string[]>;
  // A failed or conflicted entry's state with the failure text the last pass saw.
  syncStateOf?: (record: LocalMeasurementRecord) => { state: SyncState; error: string | null } | null;
}

interface PendingDrag {
  pointerId: number;
  startX: number;
  startY: number;
  paths: string[];
  label: string;
}

const badgeClass: Record<BatchBadge, string> = { ready: 'is-good', partial: 'is-good', failed: 'is-bad', cancelled: 'is-muted' };

const errorOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function MeasurementPool(props: MeasurementPoolProps) {
  const { username, onLog } = props;
  const { beginDrag } = useInternalDrag();
  const [records, setRecords] = useState<LocalMeasurementRecord[]>([]);
  const [selection, setSelection] = useState<string[]>([]);
  const [renaming, setRenamingState] = useState<{ path: string; text: string } | null>(null);
  // The field's latest state for handlers that run after a re-render has closed it (blur after Enter).
  const renamingRef = useRef(renaming);
  const setRenaming = (next: { path: string; text: string } | null) => {
    renamingRef.current = next;
    setRenamingState(next);
  };
  const pending = useRef<PendingDrag | null>(null);
  const dragBegun = useRef(false);
  const legacyChecked = useRef(false);
  // Enter commits and the field's blur that follows must not commit a second time.
  const committing = useRef(false);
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
    if (props.batchRecords.length === 0) return;
    setRecords((list) => mergePoolRecords(props.batchRecords, list));
    setSelection([]);
  }, [props.batchRecords]);

  const listed = poolListed(records);
  const listedKey = listed.map((r) => r.jsonPath).join('\n');
  useEffect(() => {
    const paths = new Set(listedKey.split('\n'));
    setSelection((old) => (old.every((p) => paths.has(p)) ? old : old.filter((p) => paths.has(p))));
  }, [listedKey]);

  const allSelected = listed.length > 0 && listed.every((r) => selection.includes(r.jsonPath));
  const forget = (paths: string[]) => {
    const gone = new Set(paths);
    setRecords((list) => list.filter((r) => !gone.has(r.jsonPath)));
    setSelection((old) => old.filter((p) => !gone.has(p)));
    props.onForgetInspectionFiles(paths);
  };

  const remove = async () => {
    if (selection.length === 0 || !window.confirm(texts.confirmDelete(selection.length))) return;
    const paths = selection;
    try {
      await store.delete(username, paths);
      forget(paths);
      setSelection([]);
    } catch (error) {
      onLog(texts.deleteFailed(errorOf(error)));
    }
  };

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
      if (record) setRecords((list) => mergePoolRecords([record], list));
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

  const press = (event: PointerEvent, record: LocalMeasurementRecord) => {
    if (event.button !== 0 || renaming?.path === record.jsonPath) return;
    // The drag layer swallows the click that ends a drag, so the flag of an earlier drag may still be set.
    dragBegun.current = false;
    const paths = dragPaths(record.jsonPath, selection);
    pending.current = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      paths,
      label: paths.length > 1 ? texts.dragLabel(paths.length) : fileNameOf(record.jsonPath),
    };
  };
  useEffect(() => {
    const move = (event: globalThis.PointerEvent) => {
      const armed = pending.current;
      if (!armed || armed.pointerId !== event.pointerId) return;
      const point = { x: event.clientX, y: event.clientY };
      if (!passedThreshold({ x: armed.startX, y: armed.startY }, point)) return;
      event.preventDefault();
      dragBegun.current = true;
      pending.current = null;
      beginDrag(
        {
          kind: 'pool-paths',
          paths: armed.paths,
          onAccepted: (accepted) => {
            forget(accepted);
            void readRef.current();
          },
        },
        armed.label,
        point,
      );
    };
    const disarm = (event: globalThis.PointerEvent) => {
      if (pending.current?.pointerId === event.pointerId) pending.current = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', disarm);
    window.addEventListener('pointercancel', disarm);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', disarm);
      window.removeEventListener('pointercancel', disarm);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `forget` reads the latest props through the state setters and the callback prop
  }, [beginDrag]);

  const click = (event: MouseEvent, record: LocalMeasurementRecord) => {
    if (renaming?.path === record.jsonPath) return;
    if (dragBegun.current) {
      dragBegun.current = false;
      return;
    }
    event.preventDefault();
    toggle(record.jsonPath);
  };
  // Enter and Space select like a click (the rename field keeps its own keys).
  const itemKey = (event: KeyboardEvent, record: LocalMeasurementRecord) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    toggle(record.jsonPath);
  };
  const toggle = (path: string) =>
    setSelection((old) => (old.includes(path) ? old.filter((p) => p !== path) : [...old, path]));
  const queueFor = async (paths: string[], projectId: number) => {
    const taken = (await props.onQueueForProject?.(paths, projectId)) ?? [];
    if (taken.length > 0) {
      forget(taken);
      void readRef.current();
    }
  };
  const startRename = (event: MouseEvent, record: LocalMeasurementRecord) => {
    event.preventDefault();
    setRenaming({ path: record.jsonPath, text: nameOf(record) });
  };

  const badge = batchBadge(props.lastReport);
  const previewPath = previewPathFor(listed, selection, props.inspectionFiles);

  return (
    <Card
      className="measurement-pool"
      aria-label={texts.title}
      data-preview-path={previewPath ?? ''}
      title={texts.title}
      meta={
        badge && (
          <span className={`pill ${badgeClass[badge]}`} data-testid="pool-badge">
            {texts.badge[badge]}
          </span>
        )
      }
      actions={
        listed.length > 0 && (
          <>
            <Button onClick={() => setSelection(allSelected ? [] : listed.map((r) => r.jsonPath))}>
              {allSelected ? texts.clearSelection : texts.selectAll}
            </Button>
            <Button variant="danger" disabled={selection.length === 0} onClick={() => void remove()}>
              {texts.delete}
            </Button>
            {props.onQueueForProject && selection.length > 0 && (
              <MoveToProject
                name={texts.selected(selection.length)}
                projects={props.projects ?? []}
                disabled={renaming !== null}
                onMove={(projectId) => void queueFor(selection, projectId)}
              />
            )}
          </>
        )
      }
    >
      {props.assignmentNotice && <Notice testId="assignment-notice">{props.assignmentNotice}</Notice>}
      {listed.length === 0 ? (
        <EmptyState className="pool-empty" title={texts.empty} />
      ) : (
        <ul className="pool-list">
          {listed.map((record) => {
            const name = nameOf(record);
            const selected = selection.includes(record.jsonPath);
            const editing = renaming?.path === record.jsonPath;
            return (
              <li key={record.jsonPath} data-pool-path={record.jsonPath}>
                <div
                  role="button"
                  tabIndex={0}
                  className={`pool-item${selected ? ' is-selected' : ''}`}
                  aria-pressed={selected}
                  aria-label={texts.itemName(name)}
                  title={record.jsonPath}
                  onPointerDown={(event) => press(event, record)}
                  onClick={(event) => click(event, record)}
                  onKeyDown={(event) => !editing && itemKey(event, record)}
                  onDoubleClick={(event) => !editing && startRename(event, record)}
                  onContextMenu={(event) => !editing && startRename(event, record)}
                >
                  <span className="pool-check" aria-hidden="true">{selected ? '✓' : ''}</span>
                  <span className="pool-text">
                    {editing ? (
                      <input
                        autoFocus
                        aria-label={texts.renameField}
                        value={renaming.text}
                        onChange={(event) => setRenaming({ path: record.jsonPath, text: event.target.value })}
                        onKeyDown={renameKey}
                        onBlur={() => void commitRename()}
                        onClick={(event) => event.stopPropagation()}
                        onPointerDown={(event) => event.stopPropagation()}
                        onDoubleClick={(event) => event.stopPropagation()}
                      />
                    ) : (
                      <span className="pool-name">{name}</span>
                    )}
                    {record.uploadStatus === 'local_only' ? (
                      <small className="pool-state">{texts.local}</small>
                    ) : (
                      <SyncStateChip sync={props.syncStateOf?.(record) ?? { state: record.uploadStatus === 'failed_permanent' ? 'conflict' : 'failed', error: null }} />
                    )}
                    <small className="pool-facts" data-testid="pool-facts">
                      {poolRowFacts(record)}
                    </small>
                  </span>
                </div>
                {props.onQueueForProject && (
                  <MoveToProject
                    name={name}
                    projects={props.projects ?? []}
                    disabled={editing}
                    onMove={(projectId) => void queueFor([record.jsonPath], projectId)}
                  />
                )}
              </li>
            );
          })}
        </ul>
      )}
      {props.showInspection && <InspectionViewer path={previewPath} />}
    </Card>
  );
}
