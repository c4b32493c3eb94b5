import type { KeyboardEvent, MouseEvent, PointerEvent } from 'react';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import { SyncStateChip } from '../../ui/SyncStateChip';
import { MoveToProject, type PoolTargetProject } from './MoveToProject';
import { nameOf } from './poolRules';
import { poolRowFacts } from './rowFacts';
import { texts } from './texts';
import type { MeasurementPoolProps } from './MeasurementPool';
import type { usePoolRename } from './usePoolRename';

export interface PoolItemProps {
  record: LocalMeasurementRecord;
  selected: boolean;
  rename: ReturnType<typeof usePoolRename>;
  syncStateOf: MeasurementPoolProps['syncStateOf'];
  onPress: (event: PointerEvent) => void;
  onClick: (event: MouseEvent) => void;
  onToggle: () => void;
  // The projects the entry can be queued for without a drag; absent, it has no move action.
  projects: readonly PoolTargetProject[];
  onMove?: (projectId: number) => void;
}

// One pool entry: pressed to select or drag, renamed in place on a double click or the context menu, with
// its sync state, its facts and its own move action.
export function PoolItem({ record, selected, rename, syncStateOf, onPress, onClick, onToggle, projects, onMove }: PoolItemProps) {
  const name = nameOf(record);
  const { renaming } = rename;
  const editing = renaming?.path === record.jsonPath;
  // Enter and Space select like a click (the rename field keeps its own keys).
  const itemKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    onToggle();
  };
  return (
    <li data-pool-path={record.jsonPath}>
      <div
        role="button"
        tabIndex={0}
        className={`pool-item${selected ? ' is-selected' : ''}`}
        aria-pressed={selected}
        aria-label={texts.itemName(name)}
        title={record.jsonPath}
        onPointerDown={onPress}
        onClick={onClick}
        onKeyDown={(event) => !editing && itemKey(event)}
        onDoubleClick={(event) => !editing && rename.startRename(event, record)}
        onContextMenu={(event) => !editing && rename.startRename(event, record)}
      >
        <span className="pool-check" aria-hidden="true">{selected ? '✓' : ''}</span>
        <span className="pool-text">
          {editing ? (
            <input
              autoFocus
              aria-label={texts.renameField}
              value={renaming.text}
              onChange={(event) => rename.setRenaming({ path: record.jsonPath, text: event.target.value })}
              onKeyDown={rename.renameKey}
              onBlur={() => void rename.commitRename()}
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
            <SyncStateChip sync={syncStateOf?.(record) ?? { state: record.uploadStatus === 'failed_permanent' ? 'conflict' : 'failed', error: null }} />
          )}
          <small className="pool-facts" data-testid="pool-facts">
            {poolRowFacts(record)}
          </small>
        </span>
      </div>
      {onMove && <MoveToProject name={name} projects={projects} disabled={editing} onMove={onMove} />}
    </li>
  );
}
