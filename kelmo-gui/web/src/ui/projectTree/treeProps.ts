// What both project trees are given: their data, the selection, what is pending, and the changes they ask
// for. Each place that shows a tree adds its own (the projects screen's archive and delete, the tabs'
// analysis and compare buttons) and its drag path (dragPath.ts).

import type { ReactNode } from 'react';
import type { TreeMeasurement, TreeProject } from './tree';

export interface ProjectTreeProps<P extends TreeProject = TreeProject, M extends TreeMeasurement = TreeMeasurement> {
  projects: P[];
  measurements: M[];
  selectedMeasurementId: number | null;
  selectedMeasurementIds: number[];
  onSelectMeasurement: (id: number | null, options: { append: boolean }) => void;
  onCreateProject: (name: string) => void;
  createProjectPending: boolean;
  onRenameProject: (project: P, name: string) => void;
  projectActionPendingId: number | null;
  onMoveMeasurements: (ids: number[], projectId: number | null) => void;
  movingMeasurementIds: number[];
  onMoveProject: (id: number, parentId: number | null) => void;
  movingProjectId: number | null;
  onCreateMeasurementsFromJsonFiles: (files: File[], projectId: number | null) => void;
  createMeasurementFromJsonPending: boolean;
  // The sync state shown beside a measurement's title.
  rowStatus?: (measurement: M) => ReactNode;
}
