import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useInternalDrag, usePressToDrag } from '../internalDrag';
import { BulkMovePanel, unsortedChoice } from './BulkMovePanel';
import { CreateProjectForm } from './CreateProjectForm';
import { FilterPanel } from './FilterPanel';
import { organizerTexts as texts } from './organizerTexts';
import { OrganizerProjectNode, type OrganizerNodeContext } from './OrganizerProjectNode';
import { SidebarHeading } from './SidebarHeading';
import { activeTree, filterTree, filterUnsorted, flatten, rowKey, timeOf, type TreeMeasurement, type TreeProject } from './tree';
import { CompareToggle, MeasurementRowContent, UnsortedToggle } from './TreeRowParts';
import { useOrganizerDrops } from './useOrganizerDrops';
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
  // The one-click standard analysis of measurements that still lack one.
  defaultAnalysisMeasurementIds?: number[];
  analysisActionPendingId?: number | null;
  onStartDefaultAnalysis?: (id: number) => void;
  // The analysis tab's compare toggles: a measurement with a result can be switched into the comparison.
  comparedMeasurementIds?: number[];
  isMeasurementComparable?: (measurement: TreeMeasurement) => boolean;
  onToggleMeasurementCompare?: (id: number, on: boolean) => void;
  // The sync state shown beside a measurement's title.
  rowStatus?: (measurement: TreeMeasurement) => ReactNode;
}

// The "Measurements" sidebar of the measurement and analysis tabs: active projects as a tree, Unsorted,
// filters, bulk move, and moves by the pointer drag layer or by drops from elsewhere.
export function ProjectOrganizer(props: ProjectOrganizerProps) {
  const { projects, measurements } = props;
  const drag = useInternalDrag();
  const press = usePressToDrag();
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

  const tree = useMemo(() => activeTree(projects, measurements), [projects, measurements]);
  const roots = filterTree(tree.roots, filter);
  const unsorted = filterUnsorted(tree.unsorted, filter);
  const selected = props.selectedMeasurementIds;
  const moving = props.movingMeasurementIds.length > 0;
  const busy = moving || props.movingProjectId !== null;
  const drops = useOrganizerDrops(
    props,
    flatten(tree.roots).map((e) => e.node.project.id),
  );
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
        <MeasurementRowContent
          measurement={m}
          onSelect={props.onSelectMeasurement}
          status={props.rowStatus?.(m)}
          action={
            props.onToggleMeasurementCompare ? (
              <span className="tree-row-action">
                <CompareToggle
                  compared={props.comparedMeasurementIds?.includes(m.id) ?? false}
                  comparable={props.isMeasurementComparable?.(m) ?? true}
                  onToggle={(on) => props.onToggleMeasurementCompare!(m.id, on)}
                />
              </span>
            ) : (
            props.onStartDefaultAnalysis && props.defaultAnalysisMeasurementIds?.includes(m.id) && (
              <span className="tree-row-action">
                <button
                  type="button"
                  className="tree-analysis"
                  disabled={props.analysisActionPendingId === m.id}
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={() => props.onStartDefaultAnalysis!(m.id)}
                >
                  {props.analysisActionPendingId === m.id ? texts.analysisPending : texts.analysis}
                </button>
              </span>
            ))
          }
        />
      </li>
    );
  };
  const ctx: OrganizerNodeContext = {
    view,
    drops,
    press,
    dragAllowed: !creating && !busy,
    pendingId: props.projectActionPendingId,
    menuId,
    setMenuId,
    renamingId,
    setRenamingId,
    onRenameProject: props.onRenameProject,
    row,
    selectedMeasurementId: props.selectedMeasurementId,
  };

  return (
    <aside className={`project-organizer card${drops.isHovered(null) ? ' is-drop-target' : ''}`} aria-label={texts.title} {...drops.dropProps(null)}>
      <SidebarHeading
        title={texts.title}
        selectedCount={selected.length}
        newProjectDisabled={false}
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
          targetLabel="Target"
          target={bulkTarget}
          onTarget={setBulkTarget}
          onMove={(ids, projectId) => (props.onMoveMeasurements(ids, projectId), setBulkOpen(false))}
        />
      )}
      <FilterPanel view={view} times={measurements.map(timeOf)} />
      {projects.length === 0 && measurements.length === 0 && <p className="hint">{texts.nothingYet}</p>}
      {active && roots.length === 0 && unsorted.length === 0 && <p className="hint">{texts.nothingMatches}</p>}
      <section className="tree-unsorted">
        <UnsortedToggle open={view.unsortedOpen} filtered={active} shown={unsorted.length} total={tree.unsorted.length} onToggle={view.toggleUnsorted} />
        {view.unsortedOpen &&
          (unsorted.length > 0 ? <ul className="tree-measurements">{unsorted.map(row)}</ul> : <p className="hint">{active ? texts.unsortedEmptyFiltered : texts.unsortedEmpty}</p>)}
      </section>
      <div className="tree-label">
        <span>{texts.projects}</span>
        <button type="button" title={anyExpanded ? texts.collapse : texts.expand} onClick={() => view.foldAll(shown)}>
          {anyExpanded ? '-' : '+'}
        </button>
      </div>
      <ul className="tree-roots">
        {roots.map((n) => (
          <OrganizerProjectNode key={n.project.id} node={n} depth={0} ctx={ctx} />
        ))}
      </ul>
    </aside>
  );
}
