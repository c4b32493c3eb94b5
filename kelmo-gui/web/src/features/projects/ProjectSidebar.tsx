import { useMemo, useState, type DragEvent } from 'react';
import { formatDay } from '../../ui/format';
import { droppedMeasurementIds, droppedProjectId, dragTypes } from '../../ui/projectTree/dragTypes';
import { MeasurementTimeFilter } from '../../ui/projectTree/MeasurementTimeFilter';
import {
  buildTree,
  filterTree,
  filterUnsorted,
  flatten,
  isWithin,
  mayContribute,
  mayManage,
  mayNest,
  movableIds,
  roleOf,
  rowKey,
  timeOf,
  type TreeNode,
} from '../../ui/projectTree/tree';
import { useTreeView } from '../../ui/projectTree/useTreeView';
import type { CloudProject, WorkspaceRow } from '../../workspace/types';
import { texts } from './texts';

export interface ProjectSidebarProps {
  projects: CloudProject[];
  measurements: WorkspaceRow[];
  selectedMeasurementId: number | null;
  selectedMeasurementIds: number[];
  createProjectPending: boolean;
  projectActionPendingId: number | null;
  movingMeasurementIds: number[];
  movingProjectId: number | null;
  createMeasurementFromJsonPending: boolean;
  onCreateProject: (name: string) => void;
  onRenameProject: (project: CloudProject, name: string) => void;
  onArchiveProject: (id: number) => void;
  onUnarchiveProject: (id: number) => void;
  onDeleteProject: (id: number) => void;
  onMoveProject: (id: number, parentId: number | null) => void;
  onMoveMeasurements: (ids: number[], projectId: number | null) => void;
  onCreateMeasurementsFromJsonFiles: (files: File[], projectId: number | null) => void;
  onSelectMeasurement: (id: number | null, options: { append: boolean }) => void;
}

type Node = TreeNode<CloudProject, WorkspaceRow>;
const UNSORTED = '__unsorted__';

// The projects screen's own sidebar: the tree with archived projects, the project menu, bulk move, filters and
// the web view's drag-and-drop with typed data. Every change goes out through the callbacks.
export function ProjectSidebar(props: ProjectSidebarProps) {
  const { projects, measurements } = props;
  const view = useTreeView();
  const { filter, active } = view;
  const [menuId, setMenuId] = useState<number | null>(null);
  const [renaming, setRenaming] = useState<{ id: number; text: string } | null>(null);
  const [creating, setCreating] = useState<string | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [bulkTarget, setBulkTarget] = useState(UNSORTED);
  const [draggedIds, setDraggedIds] = useState<number[]>([]);
  const [dropTarget, setDropTarget] = useState<string | null>(null);

  const tree = useMemo(() => buildTree(projects, measurements), [projects, measurements]);
  const activeRoots = filterTree(tree.roots.filter((n) => !n.project.archivedAt), filter);
  const archivedRoots = filterTree(tree.roots.filter((n) => n.project.archivedAt), filter);
  const unsorted = filterUnsorted(tree.unsorted, filter);
  const selected = props.selectedMeasurementIds;
  const moving = props.movingMeasurementIds.length > 0;

  const isExpanded = view.isExpanded;
  const shownActive = flatten(activeRoots).map((entry) => entry.node.project.id);
  const anyExpanded = view.anyExpanded(shownActive);

  // Drop handling, one rule set for the unsorted bucket (null) and the projects.
  const targetOf = (id: number | null) => (id === null ? null : (projects.find((p) => p.id === id) ?? null));
  const accepts = (target: CloudProject | null) => !target || (!target.archivedAt && mayContribute(target));
  const onDragOver = (targetId: number | null, mark: string) => (event: DragEvent) => {
    // A refusing project keeps the drag to itself, so it never lands on the project around it.
    event.stopPropagation();
    if (!accepts(targetOf(targetId))) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = event.dataTransfer.types.includes('Files') ? 'copy' : 'move';
    setDropTarget(mark);
  };
  const onDrop = (targetId: number | null) => (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setDropTarget(null);
    const target = targetOf(targetId);
    if (!accepts(target)) return;
    const files = Array.from(event.dataTransfer.files ?? []);
    if (files.length > 0) {
      if (!props.createMeasurementFromJsonPending) props.onCreateMeasurementsFromJsonFiles(files, targetId);
      return;
    }
    const projectId = droppedProjectId(event.dataTransfer);
    if (projectId !== null) {
      const dragged = projects.find((p) => p.id === projectId);
      if (props.movingProjectId !== null || !dragged) return;
      if (target && isWithin(projects, target.id, dragged.id)) return;
      if (mayNest(projects, dragged, target)) props.onMoveProject(dragged.id, targetId);
      return;
    }
    const ids = droppedMeasurementIds(event.dataTransfer);
    const carried = ids.length > 0 ? ids : draggedIds;
    if (carried.length === 0 || moving) return;
    const movable = movableIds(carried, target, measurements);
    if (movable.length > 0) props.onMoveMeasurements(movable, targetId);
  };
  const endDrag = () => {
    setDraggedIds([]);
    setDropTarget(null);
  };

  function startMeasurementDrag(event: DragEvent, row: WorkspaceRow) {
    if (moving) return event.preventDefault();
    const ids = selected.includes(row.id) && selected.length > 1 ? selected : [row.id];
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData(dragTypes.measurementIds, JSON.stringify(ids));
    event.dataTransfer.setData('text/plain', String(ids[0]));
    setDraggedIds(ids);
  }

  const measurementRow = (row: WorkspaceRow) => (
    <li
      key={rowKey(row)}
      className={[
        'tree-measurement',
        row.id === props.selectedMeasurementId ? 'is-selected' : '',
        selected.includes(row.id) ? 'is-multi' : '',
        draggedIds.includes(row.id) ? 'is-dragged' : '',
      ].join(' ')}
      draggable={!moving}
      onDragStart={(event) => startMeasurementDrag(event, row)}
      onDragEnd={endDrag}
      data-measurement-id={row.id}
    >
      <button
        type="button"
        onClick={(event) => props.onSelectMeasurement(row.id, { append: event.shiftKey || event.ctrlKey || event.metaKey })}
      >
        {row.title}
      </button>
      {(row.photos?.length ?? 0) > 0 && <small>{texts.photos(row.photos!.length)}</small>}
      <small>{formatDay(timeOf(row) || row.createdAt)}</small>
    </li>
  );

  function group(node: Node, depth: number) {
    const p = node.project;
    const pending = props.projectActionPendingId === p.id;
    const open = isExpanded(p.id);
    const manage = mayManage(p);
    const mark = `project-${p.id}`;
    const draggable = manage && !pending && props.movingProjectId === null && renaming?.id !== p.id;
    const blocked = !manage || (p.measurementCount ?? 0) > 0 || node.children.length > 0;
    return (
      <li
        key={p.id}
        className={`tree-project${dropTarget === mark ? ' is-drop-target' : ''}`}
        style={{ marginLeft: `${depth * 0.9}rem` }}
        data-project-id={p.id}
        onDragOver={onDragOver(p.id, mark)}
        onDragLeave={() => setDropTarget((t) => (t === mark ? null : t))}
        onDrop={onDrop(p.id)}
      >
        <div
          className="tree-project-header"
          draggable={draggable}
          onDragStart={(event) => {
            if (!draggable) return event.preventDefault();
            event.stopPropagation();
            event.dataTransfer.effectAllowed = 'move';
            event.dataTransfer.setData(dragTypes.projectId, String(p.id));
          }}
          onDragEnd={endDrag}
        >
          <button type="button" className="tree-toggle" aria-expanded={open} onClick={() => view.toggle(node)}>
            <strong>{p.name}</strong>
            <small>
              {texts.measurementCount(p.measurementCount ?? 0)}
              {p.shared ? texts.sharedRole(roleOf(p)) : ''}
            </small>
            <span aria-hidden="true">{open ? '-' : '+'}</span>
          </button>
          {p.archivedAt && <span className="chip">{texts.archivedChip}</span>}
          {p.shared && <span className="chip">{texts.sharedChip}</span>}
          <button type="button" aria-label={texts.actions(p.name)} onClick={() => setMenuId(menuId === p.id ? null : p.id)}>
            ⋯
          </button>
        </div>
        {menuId === p.id && (
          <div role="menu" className="tree-menu">
            <button type="button" role="menuitem" disabled={!manage || pending} onClick={() => (setMenuId(null), setRenaming({ id: p.id, text: p.name }))}>
              {manage ? texts.renameProject : texts.renameRequiresManager}
            </button>
            <button
              type="button"
              role="menuitem"
              disabled={!manage || pending}
              onClick={() => (setMenuId(null), p.archivedAt ? props.onUnarchiveProject(p.id) : props.onArchiveProject(p.id))}
            >
              {p.archivedAt ? texts.unarchiveProject : texts.archiveProject}
            </button>
            <button
              type="button"
              role="menuitem"
              disabled={blocked || pending}
              title={blocked ? texts.deleteBlockedTitle : undefined}
              onClick={() => (setMenuId(null), props.onDeleteProject(p.id))}
            >
              {blocked ? texts.deleteBlocked : texts.deleteProject}
            </button>
          </div>
        )}
        {renaming?.id === p.id && (
          <form
            className="tree-rename"
            onSubmit={(event) => {
              event.preventDefault();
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
            {node.measurements.length > 0 ? (
              <ul className="tree-measurements">{node.measurements.map(measurementRow)}</ul>
            ) : node.children.length === 0 ? (
              <p className="hint">{p.archivedAt ? texts.archivedHint : texts.emptyProjectHint}</p>
            ) : null}
            {node.children.length > 0 && <ul className="tree-children">{node.children.map((child) => group(child, 1))}</ul>}
          </>
        )}
      </li>
    );
  }

  // Bulk move targets: Unsorted and the active projects the user contributes to.
  const bulkChoices = projects.filter((p) => !p.archivedAt && mayContribute(p)).sort((a, b) => a.name.localeCompare(b.name));
  const target = bulkTarget === UNSORTED ? null : (bulkChoices.find((p) => String(p.id) === bulkTarget) ?? null);
  const effectiveTarget = bulkTarget !== UNSORTED && !target ? UNSORTED : bulkTarget;
  const bulkIds = movableIds(selected, target, measurements);
  const bulkShown = bulkOpen && selected.length > 0;
  const archivedShown = archivedRoots.length > 0 || view.archivedExpanded;
  const archivedListed = view.archivedExpanded || active;
  const nothing = projects.length === 0 && measurements.length === 0;
  const nothingShown = active && activeRoots.length === 0 && archivedRoots.length === 0 && unsorted.length === 0;
  const times = measurements.map(timeOf);

  return (
    <aside className="project-sidebar" aria-label={texts.sidebarTitle}>
      <div className="sidebar-heading">
        <h3>{texts.sidebarTitle}</h3>
        <button type="button" disabled={creating !== null} onClick={() => setCreating('')}>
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
          className="create-project"
          onSubmit={(event) => {
            event.preventDefault();
            if (creating.trim() === '' || props.createProjectPending) return;
            props.onCreateProject(creating.trim());
            setCreating(null);
          }}
        >
          <input
            autoFocus
            placeholder={texts.projectName}
            value={creating}
            onChange={(e) => setCreating(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && setCreating(null)}
          />
          <button type="submit" disabled={creating.trim() === '' || props.createProjectPending}>
            {props.createProjectPending ? texts.creating : texts.create}
          </button>
          <button type="button" onClick={() => setCreating(null)}>
            {texts.cancel}
          </button>
        </form>
      )}
      {bulkShown && (
        <div className="bulk-panel">
          <strong>{texts.nSelected(selected.length)}</strong>
          <p>{texts.bulkHint}</p>
          <select aria-label={texts.project} value={effectiveTarget} onChange={(e) => setBulkTarget(e.target.value)}>
            <option value={UNSORTED}>{texts.unsorted}</option>
            {bulkChoices.map((p) => (
              <option key={p.id} value={String(p.id)}>
                {p.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            disabled={bulkIds.length === 0 || moving}
            onClick={() => {
              props.onMoveMeasurements(bulkIds, target?.id ?? null);
              setBulkOpen(false);
            }}
          >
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
        <MeasurementTimeFilter times={times} range={view.range} onChange={view.setRange} />
        {active && (
          <button type="button" onClick={view.resetFilters}>
            {texts.resetFilters}
          </button>
        )}
      </details>
      <div className="sidebar-scroll" onClick={() => menuId !== null && setMenuId(null)}>
        {nothing && <p className="hint">{texts.nothingYet}</p>}
        {nothingShown && <p className="hint">{texts.nothingMatches}</p>}
        <section
          className={`tree-unsorted${dropTarget === UNSORTED ? ' is-drop-target' : ''}`}
          data-unsorted="true"
          onDragOver={onDragOver(null, UNSORTED)}
          onDragLeave={() => setDropTarget((t) => (t === UNSORTED ? null : t))}
          onDrop={onDrop(null)}
        >
          <button
            type="button"
            className="tree-toggle"
            aria-expanded={view.unsortedOpen}
            onClick={view.toggleUnsorted}
          >
            <strong>{texts.unsorted}</strong>
            <small>{active ? texts.shownOfTotal(unsorted.length, tree.unsorted.length) : texts.measurementCount(tree.unsorted.length)}</small>
          </button>
          {view.unsortedOpen &&
            (unsorted.length > 0 ? (
              <ul className="tree-measurements">{unsorted.map(measurementRow)}</ul>
            ) : (
              <p className="hint">{active ? texts.unsortedEmptyFiltered : texts.unsortedEmpty}</p>
            ))}
        </section>
        <div className="tree-label">
          <span>{texts.activeProjects}</span>
          <button type="button" title={anyExpanded ? texts.collapseActive : texts.expandActive} onClick={() => view.foldAll(shownActive)}>
            {anyExpanded ? '-' : '+'}
          </button>
        </div>
        <ul className="tree-roots">{activeRoots.map((node) => group(node, 0))}</ul>
        {archivedShown && (
          <section className="tree-archived">
            <button
              type="button"
              aria-expanded={archivedListed}
              onClick={view.toggleArchived}
            >
              {texts.archivedProjects} ({archivedRoots.length})
            </button>
            {archivedListed && <ul className="tree-roots">{archivedRoots.map((node) => group(node, 0))}</ul>}
          </section>
        )}
      </div>
    </aside>
  );
}
