// The organizer's drop targets (null: Unsorted): what the pointer drag layer may drop where and what a drop
// does, and the same rules for drops from outside the page or the projects screen's typed drags.

import { useEffect, useId, type DragEvent } from 'react';
import { dropTargetAttribute, useInternalDrag, usePressToDrag, type InternalDragPayload } from '../internalDrag';
import { noDrops, type TreeDragPath } from './dragPath';
import { droppedMeasurementIds, droppedProjectId, dragTypes } from './dragTypes';
import { organizerTexts as texts } from './organizerTexts';
import { mayContribute, mayNest, movableIds, type TreeMeasurement, type TreeProject } from './tree';
import type { ProjectTreeProps } from './treeProps';

// What the organizer's drops need beyond the tree's own props: the pool's local files it takes in.
export interface OrganizerDropProps extends ProjectTreeProps {
  onImportLocalMeasurementPath?: (path: string, projectId: number | null) => Promise<boolean> | boolean;
  onImportLocalMeasurementPaths?: (paths: string[], projectId: number | null) => Promise<string[]> | string[];
}

export function useOrganizerDrops(props: OrganizerDropProps): TreeDragPath<TreeProject, TreeMeasurement> {
  const { projects, measurements } = props;
  const prefix = useId();
  const drag = useInternalDrag();
  const press = usePressToDrag();
  const moving = props.movingMeasurementIds.length > 0;
  const busy = moving || props.movingProjectId !== null;
  // Every project the organizer shows is a drop target; it shows the active ones.
  const targetProjectIds = projects.filter((p) => !p.archivedAt).map((p) => p.id);
  const projectById = (id: number | null): TreeProject | null => (id === null ? null : (projects.find((p) => p.id === id) ?? null));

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
  const idOf = (targetId: number | null) => (targetId === null ? `${prefix}-unsorted` : `${prefix}-project-${targetId}`);
  // Registered anew on every render, so each target always judges with the current data.
  useEffect(() => {
    const removals = [null, ...targetProjectIds].map((id) => drag.registerDropTarget(idOf(id), { accepts: accepts(id), drop: drop(id) }));
    return () => removals.forEach((remove) => remove());
  });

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

  const area = (targetId: number | null) => ({
    props: { [dropTargetAttribute]: idOf(targetId), onDragOver: nativeOver(targetId), onDrop: nativeDrop(targetId) },
    highlighted: drag.hoverTargetId === idOf(targetId),
  });

  return {
    tree: area(null),
    unsorted: noDrops,
    project: (project) => area(project.id),
    projectHeader: (project, movable, creating) => ({
      onPointerDown: (e) => movable && !creating && !busy && press(e, () => ({ kind: 'project', projectId: project.id }), project.name),
    }),
    measurement: (row, ids) => ({
      onPointerDown: (e) => !busy && press(e, () => ({ kind: 'measurement-ids', measurementIds: ids }), ids.length > 1 ? texts.nMeasurements(ids.length) : row.title),
    }),
    dragged: (row) => drag.activeDrag?.payload.kind === 'measurement-ids' && drag.activeDrag.payload.measurementIds.includes(row.id),
  };
}
