// Automatic analysis after a measurement as the measurement tab shows it: the stored switch and project,
// disabled while offline, and the hand-over of a finished batch's pool records to the workspace.

import { useEffect } from 'react';
import type { AutoAnalysisProps } from '../features/measurement/AutoAnalysisControls';
import type { LocalMeasurementRecord } from '../native/records.generated';
import { autoAnalysisProject } from '../workspace/autoAnalysis';
import type { WorkspaceActions, WorkspaceRecords } from '../workspace/WorkspaceProvider';
import { texts } from './texts';
import type { ViewSettings } from './viewSettings';

export interface AutoAnalysisInput {
  view: ViewSettings;
  online: boolean;
  onAutoAnalysis: (on: boolean) => void;
  onAutoAnalysisProject: (projectId: number | null) => void;
}

export function useAutoAnalysis(
  input: AutoAnalysisInput,
  ws: Pick<WorkspaceRecords, 'cloudProjects' | 'projectsReadOk'>,
  actions: Pick<WorkspaceActions, 'analyseNewPoolEntries'>,
) {
  const { view, online, onAutoAnalysisProject } = input;
  const storedId = view.autoAnalysisProjectId;
  // A stored project that a successfully read list no longer holds (or holds archived) is dropped; while
  // the list loads or cannot be read the choice stays.
  useEffect(() => {
    const choice = autoAnalysisProject(storedId === null ? null : String(storedId), ws.cloudProjects, ws.projectsReadOk);
    if (choice.clearStored) onAutoAnalysisProject(null);
  }, [storedId, ws.cloudProjects, ws.projectsReadOk, onAutoAnalysisProject]);

  const props: AutoAnalysisProps = {
    autoAnalysisAfterMeasurement: view.autoAnalysis,
    autoAnalysisDisabled: !online,
    autoAnalysisDisabledReason: online ? null : texts.offline,
    autoAnalysisProjectId: storedId,
    autoAnalysisProjects: ws.cloudProjects ?? [],
    onAutoAnalysisAfterMeasurementChange: input.onAutoAnalysis,
    onAutoAnalysisProjectChange: onAutoAnalysisProject,
  };

  // The pool records of a finished batch: with the switch on they go to the chosen project, are synced and
  // analysed; the workspace reports every outcome as its notice.
  const onPoolEntriesReady = (records: LocalMeasurementRecord[]) => {
    if (!view.autoAnalysis || records.length === 0) return;
    void actions.analyseNewPoolEntries(
      records.map((record) => record.jsonPath),
      navigator.onLine,
    );
  };
  return { props, onPoolEntriesReady };
}
