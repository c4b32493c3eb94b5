// The panel "Measurement pool": the signed-in user's result files that are only local or that a sync pass
// failed or found in conflict, to select, rename, remove and move into a project (by drag, by the move action
// of one entry or of the selection), with the inspection viewer at its foot.

import type { MouseEvent, PointerEvent } from 'react';
import { localStoreCommands as store } from '../../native/localStore';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import { Button } from '../../ui/Button';
import { Card, EmptyState } from '../../ui/Card';
import { Notice } from '../../ui/Notice';
import type { SyncState } from '../../ui/SyncStateChip';
import { InspectionViewer } from './InspectionViewer';
import { MoveToProject, type PoolTargetProject } from './MoveToProject';
import { PoolItem } from './PoolItem';
import { batchBadge, type BatchBadge, previewPathFor } from './poolRules';
import { texts } from './texts';
import { usePoolDrag } from './usePoolDrag';
import { errorOf, usePoolRecords } from './usePoolRecords';
import { usePoolRename } from './usePoolRename';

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

const badgeClass: Record<BatchBadge, string> = { ready: 'is-good', partial: 'is-good', failed: 'is-bad', cancelled: 'is-muted' };

export function MeasurementPool(props: MeasurementPoolProps) {
  const { username, onLog } = props;
  const pool = usePoolRecords(props);
  const { listed, selection, setSelection } = pool;
  const rename = usePoolRename({ username, onLog, onRenamed: pool.merge });
  const { renaming } = rename;
  // Entries a project took leave the pool at once, and the store's list is read again.
  const taken = (paths: string[]) => {
    pool.forget(paths);
    pool.reread();
  };
  const drag = usePoolDrag(selection, taken);

  const allSelected = listed.length > 0 && listed.every((r) => selection.includes(r.jsonPath));
  const remove = async () => {
    if (selection.length === 0 || !window.confirm(texts.confirmDelete(selection.length))) return;
    const paths = selection;
    try {
      await store.delete(username, paths);
      pool.forget(paths);
      setSelection([]);
    } catch (error) {
      onLog(texts.deleteFailed(errorOf(error)));
    }
  };

  const press = (event: PointerEvent, record: LocalMeasurementRecord) => {
    if (event.button !== 0 || renaming?.path === record.jsonPath) return;
    drag.press(event, record.jsonPath);
  };
  const click = (event: MouseEvent, record: LocalMeasurementRecord) => {
    if (renaming?.path === record.jsonPath || drag.endedDrag()) return;
    event.preventDefault();
    pool.toggle(record.jsonPath);
  };
  const queueFor = async (paths: string[], projectId: number) => {
    const took = (await props.onQueueForProject?.(paths, projectId)) ?? [];
    if (took.length > 0) taken(took);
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
          {listed.map((record) => (
            <PoolItem
              key={record.jsonPath}
              record={record}
              selected={selection.includes(record.jsonPath)}
              rename={rename}
              syncStateOf={props.syncStateOf}
              onPress={(event) => press(event, record)}
              onClick={(event) => click(event, record)}
              onToggle={() => pool.toggle(record.jsonPath)}
              projects={props.projects ?? []}
              onMove={props.onQueueForProject && ((projectId) => void queueFor([record.jsonPath], projectId))}
            />
          ))}
        </ul>
      )}
      {props.showInspection && <InspectionViewer path={previewPath} />}
    </Card>
  );
}
