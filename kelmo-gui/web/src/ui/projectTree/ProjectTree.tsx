import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Button, IconButton } from '../Button';
import { BulkMovePanel, unsortedChoice } from './BulkMovePanel';
import { CreateProjectForm } from './CreateProjectForm';
import type { TreeDragPath } from './dragPath';
import { FilterPanel } from './FilterPanel';
import { ProjectTreeNode, type ProjectMenuRenderer, type TreeNodeContext } from './ProjectTreeNode';
import { SidebarHeading } from './SidebarHeading';
import { sidebarTexts as shared } from './sidebarTexts';
import { activeTree, buildTree, filterTree, filterUnsorted, flatten, rowKey, timeOf, type TreeMeasurement, type TreeProject } from './tree';
import type { ProjectTreeProps } from './treeProps';
import { MeasurementRowContent, UnsortedToggle } from './TreeRowParts';
import { useTreeView } from './useTreeView';

// The texts a place says in its own words (they differ on purpose); the rest are the shared sidebarTexts.
export interface ProjectTreeTexts {
  title: string;
  projects: string;
  collapse: string;
  expand: string;
  emptyHint: string;
  unsortedEmpty: string;
  nothingYet: string;
  bulkTarget: string;
}

// Where the two trees are laid out apart.
export interface ProjectTreeLayout {
  className: string;
  // The projects screen scrolls the tree below its controls, and a click there closes an open menu.
  scrollArea: boolean;
  // The tabs' organizer marks the project that holds the selected measurement.
  markSelectedProject: boolean;
  // The projects screen folds with a labelled icon button, the organizer with a titled text button.
  foldButton: 'icon' | 'titled';
  // Where given, archived projects are listed in a section of their own; else they are not shown.
  archived?: { title: string; chip: string; hint: string };
}

interface Props<P extends TreeProject, M extends TreeMeasurement> extends ProjectTreeProps<P, M> {
  texts: ProjectTreeTexts;
  layout: ProjectTreeLayout;
  drag: TreeDragPath<P, M>;
  menu: ProjectMenuRenderer<P>;
  // A button of the place beside a measurement's title.
  rowAction?: (measurement: M) => ReactNode;
}

// A dragged row carries the whole selection when it is part of a multiple one.
const carriedIds = (selected: number[], id: number) => (selected.includes(id) && selected.length > 1 ? selected : [id]);

// The project tree both sidebars show: the heading, the create and bulk move forms, the filters, Unsorted and
// the projects, each place configuring its texts, layout, menu, row action and drag path.
export function ProjectTree<P extends TreeProject, M extends TreeMeasurement>(props: Props<P, M>) {
  const { projects, measurements, texts, layout, drag } = props;
  const view = useTreeView();
  const { filter, active } = view;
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

  const listsArchived = layout.archived !== undefined;
  const tree = useMemo(() => (listsArchived ? buildTree(projects, measurements) : activeTree(projects, measurements)), [listsArchived, projects, measurements]);
  const activeRoots = filterTree(tree.roots.filter((n) => !n.project.archivedAt), filter);
  const archivedRoots = filterTree(tree.roots.filter((n) => n.project.archivedAt), filter);
  const unsorted = filterUnsorted(tree.unsorted, filter);
  const selected = props.selectedMeasurementIds;
  const moving = props.movingMeasurementIds.length > 0;
  const shown = flatten(activeRoots).map((entry) => entry.node.project.id);
  const anyExpanded = view.anyExpanded(shown);

  const row = (m: M) => (
    <li
      key={rowKey(m)}
      data-measurement-id={m.id}
      className={['tree-measurement', m.id === props.selectedMeasurementId ? 'is-selected' : '', selected.includes(m.id) ? 'is-multi' : '', drag.dragged(m) ? 'is-dragged' : ''].join(' ')}
      {...drag.measurement(m, carriedIds(selected, m.id))}
    >
      <MeasurementRowContent measurement={m} onSelect={props.onSelectMeasurement} status={props.rowStatus?.(m)} action={props.rowAction?.(m)} />
    </li>
  );
  const ctx: TreeNodeContext<P, M> = {
    view,
    drag,
    menu: props.menu,
    menuId,
    setMenuId,
    renamingId,
    setRenamingId,
    creating,
    row,
    onRenameProject: props.onRenameProject,
    pendingId: props.projectActionPendingId,
    movingProjectId: props.movingProjectId,
    activeMeasurementId: layout.markSelectedProject ? props.selectedMeasurementId : null,
    emptyHint: texts.emptyHint,
    archived: layout.archived,
  };
  const nodes = (roots: typeof activeRoots) => roots.map((node) => <ProjectTreeNode key={node.project.id} node={node} depth={0} ctx={ctx} />);

  const archivedShown = listsArchived && (archivedRoots.length > 0 || view.archivedExpanded);
  const archivedListed = view.archivedExpanded || active;
  const nothing = projects.length === 0 && measurements.length === 0;
  const nothingShown = active && activeRoots.length === 0 && archivedRoots.length === 0 && unsorted.length === 0;
  const foldLabel = anyExpanded ? texts.collapse : texts.expand;

  const body = (
    <>
      {nothing && <p className="hint">{texts.nothingYet}</p>}
      {nothingShown && <p className="hint">{shared.nothingMatches}</p>}
      <section className={`tree-unsorted${drag.unsorted.highlighted ? ' is-drop-target' : ''}`} {...drag.unsorted.props}>
        <UnsortedToggle open={view.unsortedOpen} filtered={active} shown={unsorted.length} total={tree.unsorted.length} onToggle={view.toggleUnsorted} />
        {view.unsortedOpen &&
          (unsorted.length > 0 ? <ul className="tree-measurements">{unsorted.map(row)}</ul> : <p className="hint">{active ? shared.unsortedEmptyFiltered : texts.unsortedEmpty}</p>)}
      </section>
      <div className="tree-label">
        <span>{texts.projects}</span>
        {layout.foldButton === 'icon' ? (
          <IconButton label={foldLabel} icon={anyExpanded ? '-' : '+'} onClick={() => view.foldAll(shown)} />
        ) : (
          <button type="button" title={foldLabel} onClick={() => view.foldAll(shown)}>
            {anyExpanded ? '-' : '+'}
          </button>
        )}
      </div>
      <ul className="tree-roots">{nodes(activeRoots)}</ul>
      {archivedShown && (
        <section className="tree-archived">
          <Button variant="quiet" aria-expanded={archivedListed} onClick={view.toggleArchived}>
            {layout.archived!.title} ({archivedRoots.length})
          </Button>
          {archivedListed && <ul className="tree-roots">{nodes(archivedRoots)}</ul>}
        </section>
      )}
    </>
  );

  return (
    <aside className={`${layout.className}${drag.tree.highlighted ? ' is-drop-target' : ''}`} aria-label={texts.title} {...drag.tree.props}>
      <SidebarHeading
        title={texts.title}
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
          targetLabel={texts.bulkTarget}
          target={bulkTarget}
          onTarget={setBulkTarget}
          onMove={(ids, projectId) => (props.onMoveMeasurements(ids, projectId), setBulkOpen(false))}
        />
      )}
      <FilterPanel view={view} times={measurements.map(timeOf)} />
      {layout.scrollArea ? (
        <div className="sidebar-scroll" onClick={() => menuId !== null && setMenuId(null)}>
          {body}
        </div>
      ) : (
        body
      )}
    </aside>
  );
}
