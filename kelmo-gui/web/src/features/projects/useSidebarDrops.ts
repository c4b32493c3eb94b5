// The projects screen's drags and drops through the web view's own drag-and-drop with typed data: one rule
// set for the Unsorted bucket (null) and the projects, and the highlight of the target under the pointer.

import { useState, type DragEvent } from 'react';
import { noDrops, type TreeDragPath } from '../../ui/projectTree/dragPath';
import { droppedMeasurementIds, droppedProjectId, dragTypes } from '../../ui/projectTree/dragTypes';
import { isWithin, mayContribute, mayNest, movableIds } from '../../ui/projectTree/tree';
import type { ProjectTreeProps } from '../../ui/projectTree/treeProps';
import type { CloudProject, WorkspaceRow } from '../../workspace/types';

const UNSORTED = '__unsorted__';

export function useSidebarDrops(props: ProjectTreeProps<CloudProject, WorkspaceRow>): TreeDragPath<CloudProject, WorkspaceRow> {
  const { projects, measurements } = props;
  const [draggedIds, setDraggedIds] = useState<number[]>([]);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const moving = props.movingMeasurementIds.length > 0;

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

  const startMeasurementDrag = (event: DragEvent, ids: number[]) => {
    if (moving) return event.preventDefault();
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData(dragTypes.measurementIds, JSON.stringify(ids));
    event.dataTransfer.setData('text/plain', String(ids[0]));
    setDraggedIds(ids);
  };
  const startProjectDrag = (event: DragEvent, project: CloudProject) => {
    event.stopPropagation();
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData(dragTypes.projectId, String(project.id));
  };

  // A drop target of the tree: its handlers and its highlight.
  const area = (targetId: number | null, mark: string) => ({
    props: {
      onDragOver: onDragOver(targetId, mark),
      onDragLeave: () => setDropTarget((t) => (t === mark ? null : t)),
      onDrop: onDrop(targetId),
    },
    highlighted: dropTarget === mark,
  });
  const unsorted = area(null, UNSORTED);

  return {
    tree: noDrops,
    unsorted: { ...unsorted, props: { ...unsorted.props, 'data-unsorted': 'true' } },
    project: (project) => area(project.id, `project-${project.id}`),
    projectHeader: (project, movable) => ({
      draggable: movable,
      onDragStart: (event) => (movable ? startProjectDrag(event, project) : event.preventDefault()),
      onDragEnd: endDrag,
    }),
    measurement: (_row, ids) => ({ draggable: !moving, onDragStart: (event) => startMeasurementDrag(event, ids), onDragEnd: endDrag }),
    dragged: (row) => draggedIds.includes(row.id),
  };
}
