import type { ReactNode } from 'react';
import { organizerTexts as texts } from './organizerTexts';
import { ProjectTree, type ProjectTreeLayout, type ProjectTreeTexts } from './ProjectTree';
import type { ProjectMenuArgs } from './ProjectTreeNode';
import type { TreeMeasurement, TreeProject } from './tree';
import { CompareToggle } from './TreeRowParts';
import { useOrganizerDrops, type OrganizerDropProps } from './useOrganizerDrops';

export interface ProjectOrganizerProps extends OrganizerDropProps {
  // The one-click standard analysis of measurements that still lack one.
  defaultAnalysisMeasurementIds?: number[];
  analysisActionPendingId?: number | null;
  onStartDefaultAnalysis?: (id: number) => void;
  // The analysis tab's compare toggles: a measurement with a result can be switched into the comparison.
  comparedMeasurementIds?: number[];
  isMeasurementComparable?: (measurement: TreeMeasurement) => boolean;
  onToggleMeasurementCompare?: (id: number, on: boolean) => void;
}

const treeTexts: ProjectTreeTexts = {
  title: texts.title,
  projects: texts.projects,
  collapse: texts.collapse,
  expand: texts.expand,
  emptyHint: texts.emptyHint,
  unsortedEmpty: texts.unsortedEmpty,
  nothingYet: texts.nothingYet,
  bulkTarget: texts.bulkTarget,
};

const layout: ProjectTreeLayout = { className: 'project-organizer card', scrollArea: false, markSelectedProject: true, foldButton: 'titled' };

// The organizer's project menu: rename only.
function renameMenu(_project: TreeProject, { manage, fromMenu, startRename }: ProjectMenuArgs) {
  return (
    <div role="menu" className="tree-menu">
      <button type="button" role="menuitem" disabled={!manage} onClick={fromMenu(startRename)}>
        {manage ? texts.renameProject : texts.renameRequiresManager}
      </button>
    </div>
  );
}

// The "Measurements" sidebar of the measurement and analysis tabs: active projects as a tree, Unsorted,
// filters, bulk move, and moves by the pointer drag layer or by drops from elsewhere.
export function ProjectOrganizer(props: ProjectOrganizerProps) {
  const drag = useOrganizerDrops(props);
  const rowAction = (m: TreeMeasurement): ReactNode => {
    if (props.onToggleMeasurementCompare)
      return (
        <span className="tree-row-action">
          <CompareToggle
            compared={props.comparedMeasurementIds?.includes(m.id) ?? false}
            comparable={props.isMeasurementComparable?.(m) ?? true}
            onToggle={(on) => props.onToggleMeasurementCompare!(m.id, on)}
          />
        </span>
      );
    if (!props.onStartDefaultAnalysis || !props.defaultAnalysisMeasurementIds?.includes(m.id)) return null;
    const pending = props.analysisActionPendingId === m.id;
    return (
      <span className="tree-row-action">
        <button type="button" className="tree-analysis" disabled={pending} onPointerDown={(e) => e.stopPropagation()} onClick={() => props.onStartDefaultAnalysis!(m.id)}>
          {pending ? texts.analysisPending : texts.analysis}
        </button>
      </span>
    );
  };
  return <ProjectTree {...props} texts={treeTexts} layout={layout} drag={drag} menu={renameMenu} rowAction={rowAction} />;
}
