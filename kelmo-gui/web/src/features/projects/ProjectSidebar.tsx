import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Button, IconButton } from '../../ui/Button';
import { BulkMovePanel, unsortedChoice } from '../../ui/projectTree/BulkMovePanel';
import { CreateProjectForm } from '../../ui/projectTree/CreateProjectForm';
import { FilterPanel } from '../../ui/projectTree/FilterPanel';
import { SidebarHeading } from '../../ui/projectTree/SidebarHeading';
import { buildTree, filterTree, filterUnsorted, flatten, rowKey, timeOf } from '../../ui/projectTree/tree';
import { MeasurementRowContent, UnsortedToggle } from '../../ui/projectTree/TreeRowParts';
import { useTreeView } from '../../ui/projectTree/useTreeView';
import type { CloudProject, WorkspaceRow } from '../../workspace/types';
import { SidebarProjectNode, type SidebarNodeContext } from './SidebarProjectNode';
import { texts } from './texts';
import { useSidebarDrops } from './useSidebarDrops';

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
  // The sync state shown beside a measurement's title.
  rowStatus?: (measurement: WorkspaceRow) => ReactNode;
  onCreateMeasurementsFromJsonFiles: (files: File[], projectId: number | null) => void;
  onSelectMeasurement: (id: number | null, options: { append: boolean }) => void;
}

const UNSORTED = '__unsorted__';

// The projects screen's own sidebar: the tree with archived projects, the project menu, bulk move, filters and
// the web view's drag-and-drop with typed data. Every change goes out through the callbacks.
export function ProjectSidebar(props: ProjectSidebarProps) {
  const { projects, measurements } = props;
  const view = useTreeView();
  const { filter, active } = view;
  const drops = useSidebarDrops(props);
  const [menuId, setMenuId] = useState<number | null>(null);
  const [renamingId, setRenamingId] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [bulkOpen, setBulkOpen] = useState(false);
  // The bulk move belongs to one selection: once the selection is gone it stays closed until opened again.
  const nothingSelected = props.selectedMeasurementIds.length === 0;
  useEffect(() => {
    if (nothingSelected) setBulkOpen(false);
  }, [nothingSelected]);
  const [bulkTarget, setBulkTarget] = useState(unsortedChoice);

  const tree = useMemo(() => buildTree(projects, measurements), [projects, measurements]);
  const activeRoots = filterTree(tree.roots.filter((n) => !n.project.archivedAt), filter);
  const archivedRoots = filterTree(tree.roots.filter((n) => n.project.archivedAt), filter);
  const unsorted = filterUnsorted(tree.unsorted, filter);
  const selected = props.selectedMeasurementIds;
  const moving = props.movingMeasurementIds.length > 0;
  const shownActive = flatten(activeRoots).map((entry) => entry.node.project.id);
  const anyExpanded = view.anyExpanded(shownActive);

  const row = (m: WorkspaceRow) => (
    <li
      key={rowKey(m)}
      className={[
        'tree-measurement',
        m.id === props.selectedMeasurementId ? 'is-selected' : '',
        selected.includes(m.id) ? 'is-multi' : '',
        drops.draggedIds.includes(m.id) ? 'is-dragged' : '',
      ].join(' ')}
      draggable={!moving}
      onDragStart={(event) => drops.startMeasurementDrag(event, m)}
      onDragEnd={drops.endDrag}
      data-measurement-id={m.id}
    >
      <MeasurementRowContent measurement={m} onSelect={props.onSelectMeasurement} status={props.rowStatus?.(m)} />
    </li>
  );
  const ctx: SidebarNodeContext = { props, view, drops, menuId, setMenuId, renamingId, setRenamingId, row };
  const nodes = (roots: typeof activeRoots) => roots.map((node) => <SidebarProjectNode key={node.project.id} node={node} depth={0} ctx={ctx} />);

  const archivedShown = archivedRoots.length > 0 || view.archivedExpanded;
  const archivedListed = view.archivedExpanded || active;
  const nothing = projects.length === 0 && measurements.length === 0;
  const nothingShown = active && activeRoots.length === 0 && archivedRoots.length === 0 && unsorted.length === 0;

  return (
    <aside className="project-sidebar" aria-label={texts.sidebarTitle}>
      <SidebarHeading
        title={texts.sidebarTitle}
        selectedCount={selected.length}
        newProjectDisabled={creating}
        onNewProject={() => setCreating(true)}
        onOpenBulk={() => setBulkOpen(true)}
        onClearSelection={() => props.onSelectMeasurement(null, { append: false })}
      />
      {creating && <CreateProjectForm pending={props.createProjectPending} onCreate={props.onCreateProject} onClose={() => setCreating(false)} />}
      {bulkOpen && selected.length > 0 && (
        <BulkMovePanel
          projects={projects}
          measurements={measurements}
          selectedIds={selected}
          moving={moving}
          targetLabel={texts.project}
          target={bulkTarget}
          onTarget={setBulkTarget}
          onMove={(ids, projectId) => (props.onMoveMeasurements(ids, projectId), setBulkOpen(false))}
        />
      )}
      <FilterPanel view={view} times={measurements.map(timeOf)} />
      <div className="sidebar-scroll" onClick={() => menuId !== null && setMenuId(null)}>
        {nothing && <p className="hint">{texts.nothingYet}</p>}
        {nothingShown && <p className="hint">{texts.nothingMatches}</p>}
        <section className={`tree-unsorted${drops.dropTarget === UNSORTED ? ' is-drop-target' : ''}`} data-unsorted="true" {...drops.target(null, UNSORTED)}>
          <UnsortedToggle open={view.unsortedOpen} filtered={active} shown={unsorted.length} total={tree.unsorted.length} onToggle={view.toggleUnsorted} />
          {view.unsortedOpen &&
            (unsorted.length > 0 ? (
              <ul className="tree-measurements">{unsorted.map(row)}</ul>
            ) : (
              <p className="hint">{active ? texts.unsortedEmptyFiltered : texts.unsortedEmpty}</p>
            ))}
        </section>
        <div className="tree-label">
          <span>{texts.activeProjects}</span>
          <IconButton label={anyExpanded ? texts.collapseActive : texts.expandActive} icon={anyExpanded ? '-' : '+'} onClick={() => view.foldAll(shownActive)} />
        </div>
        <ul className="tree-roots">{nodes(activeRoots)}</ul>
        {archivedShown && (
          <section className="tree-archived">
            <Button variant="quiet" aria-expanded={archivedListed} onClick={view.toggleArchived}>
              {texts.archivedProjects} ({archivedRoots.length})
            </Button>
            {archivedListed && <ul className="tree-roots">{nodes(archivedRoots)}</ul>}
          </section>
        )}
      </div>
    </aside>
  );
}
