import { useEffect, useId, useMemo, useState, type DragEvent } from 'react';
import { formatDay } from '../format';
import { dropTargetAttribute, useInternalDrag, usePressToDrag, type InternalDragPayload } from '../internalDrag';
import { droppedMeasurementIds, droppedProjectId, dragTypes } from './dragTypes';
import { MeasurementTimeFilter } from './MeasurementTimeFilter';
import { organizerTexts as texts } from './organizerTexts';
import {
  activeTree,
  filterTree,
  filterUnsorted,
  flatten,
  mayContribute,
  mayManage,
  mayNest,
  movableIds,
  roleOf,
  rowKey,
  timeOf,
  type TreeMeasurement,
  type TreeNode,
  type TreeProject,
} from './tree';
import { useTreeView } from './useTreeView';

export interface ProjectOrganizerProps {
  projects: TreeProject[];
  measurements: TreeMeasurement[];
  selectedMeasurementId: number | null;
  selectedMeasurementIds: number[];
  onSelectMeasurement: (id: number | null, options: { append: boolean }) => void;
  onCreateProject: (name: string) => void;
  createProjectPending: boolean;
  onRenameProject: (project: TreeProject, name: string) => void;
  projectActionPendingId: number | null;
  onMoveMeasurements: (ids: number[], projectId: number | null) => void;
  movingMeasurementIds: number[];
  onMoveProject: (id: number, parentId: number | null) => void;
  movingProjectId: number | null;
  onCreateMeasurementsFromJsonFiles: (files: File[], projectId: number | null) => void;
  createMeasurementFromJsonPending: boolean;
  onImportLocalMeasurementPath?: (path: string, projectId: number | null) => Promise<boolean> | boolean;
  onImportLocalMeasurementPaths?: (paths: string[], projectId: number | null) => Promise<string[]> | string[];
}

const UNSORTED = '__unsorted__';

// The "Measurements" sidebar of the measurement and analysis tabs: active projects as a tree, Unsorted,
// filters, bulk move, and moves by the pointer drag layer or by drops from elsewhere.
export function ProjectOrganizer(props: ProjectOrganizerProps) {
  const { projects, measurements } = props;
  const prefix = useId();
  const drag = useInternalDrag();
  const press = usePressToDrag();
  const view = useTreeView();
  const { filter, active } = view;
  const [menuId, setMenuId] = useState<number | null>(null);
  const [renaming, setRenaming] = useState<{ id: number; text: string } | null>(null);
  const [creating, setCreating] = useState<string | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [bulkTarget, setBulkTarget] = useState(UNSORTED);

  const tree = useMemo(() => activeTree(projects, measurements), [projects, measurements]);
  const roots = filterTree(tree.roots, filter);
  const unsorted = filterUnsorted(tree.unsorted, filter);
  const selected = props.selectedMeasurementIds;
  const moving = props.movingMeasurementIds.length > 0;
  const busy = moving || props.movingProjectId !== null;
  const projectById = (id: number | null) => (id === null ? null : (projects.find((p) => p.id === id) ?? null));

  // What an internal drop onto `targetId` (null: Unsorted) does, and whether it is taken.
  const accepts = (targetId: number | null) => (payload: InternalDragPayload) => {
    const target = projectById(targetId);
    if (target && !mayContribute(target) && payload.kind !== 'project') return false;
    if (payload.kind === 'pool-paths') return payload.paths.length > 0 && !props.createMeasurementFromJsonPending;
    if (payload.kind === 'measurement-ids') return !moving && movableIds(payload.measurementIds, target, measurements).length > 0;
    const dragged = projectById(payload.projectId);
    return props.movingProjectId === null && dragged !== null && mayNest(projects, dragged, target);
  };
  const drop = (targetId: number | null) => async (payload: InternalDragPayload) => {
    if (payload.kind === 'measurement-ids') {
      props.onMoveMeasurements(movableIds(payload.measurementIds, projectById(targetId), measurements), targetId);
    } else if (payload.kind === 'project') {
      props.onMoveProject(payload.projectId, targetId);
    } else if (props.onImportLocalMeasurementPaths) {
      const accepted = await props.onImportLocalMeasurementPaths(payload.paths, targetId);
      if (accepted.length > 0) payload.onAccepted(accepted);
    } else if (props.onImportLocalMeasurementPath) {
      const accepted: string[] = [];
      for (const path of payload.paths) if (await props.onImportLocalMeasurementPath(path, targetId)) accepted.push(path);
      if (accepted.length > 0) payload.onAccepted(accepted);
    }
  };
  const targetIds = [null, ...flatten(tree.roots).map((e) => e.node.project.id)];
  const idOf = (targetId: number | null) => (targetId === null ? `${prefix}-unsorted` : `${prefix}-project-${targetId}`);
  useEffect(() => {
    const removals = targetIds.map((id) => drag.registerDropTarget(idOf(id), { accepts: accepts(id), drop: drop(id) }));
    return () => removals.forEach((remove) => remove());
  });

  // Drops from outside the page or the projects screen's typed drags.
  const nativeOver = (targetId: number | null) => (event: DragEvent) => {
    event.stopPropagation();
    const target = projectById(targetId);
    if (target && !mayContribute(target)) return;
    event.preventDefault();
    const types = event.dataTransfer.types;
    const copy = types.includes('Files') || types.includes(dragTypes.localPath) || (types.includes('text/plain') && !types.includes(dragTypes.measurementIds));
    event.dataTransfer.dropEffect = copy ? 'copy' : 'move';
  };
  const nativeDrop = (targetId: number | null) => (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const target = projectById(targetId);
    if (target && !mayContribute(target)) return;
    const files = Array.from(event.dataTransfer.files ?? []);
    if (files.length > 0) {
      if (!props.createMeasurementFromJsonPending) props.onCreateMeasurementsFromJsonFiles(files, targetId);
      return;
    }
    const plain = event.dataTransfer.getData('text/plain').trim();
    const poolPath =
      event.dataTransfer.getData(dragTypes.localPath).trim() ||
      (plain.toLowerCase().endsWith('.json') && /[/\\]/.test(plain) ? plain : '');
    if (poolPath) {
      void props.onImportLocalMeasurementPath?.(poolPath, targetId);
      return;
    }
    const projectId = droppedProjectId(event.dataTransfer);
    if (projectId !== null) {
      const dragged = projectById(projectId);
      if (props.movingProjectId === null && dragged && mayNest(projects, dragged, target)) props.onMoveProject(projectId, targetId);
      return;
    }
    const ids = movableIds(droppedMeasurementIds(event.dataTransfer), target, measurements);
    if (ids.length > 0 && !moving) props.onMoveMeasurements(ids, targetId);
  };
  const dropProps = (targetId: number | null) => ({
    [dropTargetAttribute]: idOf(targetId),
    onDragOver: nativeOver(targetId),
    onDrop: nativeDrop(targetId),
  });

  const isExpanded = view.isExpanded;
  const shown = flatten(roots).map((e) => e.node.project.id);
  const anyExpanded = view.anyExpanded(shown);

  const row = (m: TreeMeasurement) => {
    const ids = selected.includes(m.id) && selected.length > 1 ? selected : [m.id];
    const dragged = drag.activeDrag?.payload.kind === 'measurement-ids' && drag.activeDrag.payload.measurementIds.includes(m.id);
    return (
      <li
        key={rowKey(m)}
        data-measurement-id={m.id}
        className={['tree-measurement', m.id === props.selectedMeasurementId ? 'is-selected' : '', selected.includes(m.id) ? 'is-multi' : '', dragged ? 'is-dragged' : ''].join(' ')}
        onPointerDown={(e) => !busy && press(e, () => ({ kind: 'measurement-ids', measurementIds: ids }), ids.length > 1 ? texts.nMeasurements(ids.length) : m.title)}
      >
        <button type="button" onClick={(e) => props.onSelectMeasurement(m.id, { append: e.shiftKey || e.ctrlKey || e.metaKey })}>
          {m.title}
        </button>
        {(m.photos?.length ?? 0) > 0 && <small>{texts.photos(m.photos!.length)}</small>}
        <small>{formatDay(m.measuredAt || m.createdAt)}</small>
      </li>
    );
  };

  const group = (node: TreeNode, depth: number) => {
    const p = node.project;
    const manage = mayManage(p);
    const pending = props.projectActionPendingId === p.id;
    const open = isExpanded(p.id);
    const hovered = drag.hoverTargetId === idOf(p.id);
    const canDrag = manage && creating === null && props.movingProjectId === null && renaming?.id !== p.id && !pending && !busy;
    return (
      <li key={p.id} className={`tree-project${hovered ? ' is-drop-target' : ''}`} style={{ marginLeft: `${depth ? 0.9 : 0}rem` }} data-project-id={p.id} {...dropProps(p.id)}>
        <div className="tree-project-header" onPointerDown={(e) => canDrag && press(e, () => ({ kind: 'project', projectId: p.id }), p.name)}>
          <button type="button" className="tree-toggle" aria-expanded={open} onClick={() => view.toggle(node)}>
            <strong>{p.name}</strong>
            <small>
              {texts.count(p.measurementCount ?? 0)}
              {p.shared ? texts.sharedRole(roleOf(p)) : ''}
            </small>
            <span aria-hidden="true">{open ? '-' : '+'}</span>
          </button>
          {p.shared && <span className="chip">{texts.sharedChip}</span>}
          <button type="button" aria-label={texts.actions(p.name)} onClick={() => setMenuId(menuId === p.id ? null : p.id)}>
            ⋯
          </button>
        </div>
        {menuId === p.id && (
          <div role="menu" className="tree-menu">
            <button type="button" role="menuitem" disabled={!manage} onClick={() => (setMenuId(null), setRenaming({ id: p.id, text: p.name }))}>
              {manage ? texts.renameProject : texts.renameRequiresManager}
            </button>
          </div>
        )}
        {renaming?.id === p.id && (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const name = renaming.text.trim();
              if (name === '' || pending) return;
              if (name !== p.name) props.onRenameProject(p, name);
              setRenaming(null);
            }}
          >
            <input aria-label={texts.projectName} value={renaming.text} onChange={(e) => setRenaming({ id: p.id, text: e.target.value })} />
            <button type="submit" disabled={renaming.text.trim() === '' || pending}>
              {texts.saveRename}
            </button>
            <button type="button" onClick={() => setRenaming(null)}>
              {texts.cancel}
            </button>
          </form>
        )}
        {open && (
          <>
            {node.measurements.length > 0 && <ul className="tree-measurements">{node.measurements.map(row)}</ul>}
            {node.measurements.length === 0 && node.children.length === 0 && <p className="hint">{texts.emptyHint}</p>}
            {node.children.length > 0 && <ul className="tree-children">{node.children.map((c) => group(c, depth + 1))}</ul>}
          </>
        )}
      </li>
    );
  };

  const choices = projects.filter((p) => !p.archivedAt && mayContribute(p)).sort((a, b) => a.name.localeCompare(b.name));
  const target = bulkTarget === UNSORTED ? null : (choices.find((p) => String(p.id) === bulkTarget) ?? null);
  const bulkIds = movableIds(selected, target, measurements);
  const unsortedHover = drag.hoverTargetId === idOf(null);

  return (
    <aside className={`project-organizer card${unsortedHover ? ' is-drop-target' : ''}`} aria-label={texts.title} {...dropProps(null)}>
      <div className="sidebar-heading">
        <h3>{texts.title}</h3>
        <button type="button" onClick={() => setCreating('')}>
          {texts.newProject}
        </button>
        <button type="button" disabled={selected.length === 0} onClick={() => setBulkOpen(true)}>
          {selected.length >= 2 ? texts.moveN(selected.length) : texts.selectAndMove}
        </button>
        {selected.length >= 2 && (
          <button type="button" onClick={() => props.onSelectMeasurement(null, { append: false })}>
            {texts.clear}
          </button>
        )}
      </div>
      {creating !== null && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (creating.trim() === '' || props.createProjectPending) return;
            props.onCreateProject(creating.trim());
            setCreating(null);
          }}
        >
          <input autoFocus placeholder={texts.projectName} value={creating} onChange={(e) => setCreating(e.target.value)} onKeyDown={(e) => e.key === 'Escape' && setCreating(null)} />
          <button type="submit" disabled={creating.trim() === '' || props.createProjectPending}>
            {props.createProjectPending ? texts.creating : texts.create}
          </button>
          <button type="button" onClick={() => setCreating(null)}>
            {texts.cancel}
          </button>
        </form>
      )}
      {bulkOpen && selected.length > 0 && (
        <div className="bulk-panel">
          <strong>{texts.nSelected(selected.length)}</strong>
          <p>{texts.bulkHint}</p>
          <select aria-label="Target" value={target ? bulkTarget : UNSORTED} onChange={(e) => setBulkTarget(e.target.value)}>
            <option value={UNSORTED}>{texts.unsorted}</option>
            {choices.map((p) => (
              <option key={p.id} value={String(p.id)}>
                {p.name}
              </option>
            ))}
          </select>
          <button type="button" disabled={bulkIds.length === 0 || moving} onClick={() => (props.onMoveMeasurements(bulkIds, target?.id ?? null), setBulkOpen(false))}>
            {moving ? texts.moving : texts.move}
          </button>
        </div>
      )}
      <details className="filter-panel" open={active || undefined}>
        <summary>
          <strong>{active ? texts.filterActiveTitle : texts.filterTitle}</strong>
          <small>{active ? texts.filterActiveSub : texts.filterSub}</small>
        </summary>
        <input type="search" placeholder={texts.searchPlaceholder} value={view.search} onChange={(e) => view.setSearch(e.target.value)} />
        <MeasurementTimeFilter times={measurements.map(timeOf)} range={view.range} onChange={view.setRange} />
        {active && (
          <button type="button" onClick={view.resetFilters}>
            {texts.resetFilters}
          </button>
        )}
      </details>
      {projects.length === 0 && measurements.length === 0 && <p className="hint">{texts.nothingYet}</p>}
      {active && roots.length === 0 && unsorted.length === 0 && <p className="hint">{texts.nothingMatches}</p>}
      <section className="tree-unsorted">
        <button
          type="button"
          className="tree-toggle"
          aria-expanded={view.unsortedOpen}
          onClick={view.toggleUnsorted}
        >
          <strong>{texts.unsorted}</strong>
          <small>{active ? texts.shownOfTotal(unsorted.length, tree.unsorted.length) : texts.count(tree.unsorted.length)}</small>
        </button>
        {view.unsortedOpen &&
          (unsorted.length > 0 ? <ul className="tree-measurements">{unsorted.map(row)}</ul> : <p className="hint">{active ? texts.unsortedEmptyFiltered : texts.unsortedEmpty}</p>)}
      </section>
      <div className="tree-label">
        <span>{texts.projects}</span>
        <button type="button" title={anyExpanded ? texts.collapse : texts.expand} onClick={() => view.foldAll(shown)}>
          {anyExpanded ? '-' : '+'}
        </button>
      </div>
      <ul className="tree-roots">{roots.map((n) => group(n, 0))}</ul>
    </aside>
  );
}
