import { ProjectOrganizer } from '../ui/projectTree/ProjectOrganizer';
import { SyncStateChip } from '../ui/SyncStateChip';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../workspace/WorkspaceProvider';

// The organizer sidebar wired to the workspace's data and actions; `tab` is where dropped files lead.
// `onSelected` hears of each choice of a measurement (the narrow windows' sheet closes on it).
export function WorkspaceOrganizer({ tab, onSelected }: { tab: 'measurement' | 'analysis'; onSelected?: (options: { append: boolean }) => void }) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  return (
    <ProjectOrganizer
      projects={ws.projects ?? []}
      measurements={ws.rows}
      selectedMeasurementId={selection.selectedMeasurementId}
      selectedMeasurementIds={selection.selectedMeasurementIds}
      onSelectMeasurement={(id, { append }) => {
        actions.select(id, { append });
        if (id !== null) onSelected?.({ append });
      }}
      onCreateProject={(name) => void actions.createProject(name)}
      createProjectPending={ws.createProjectPending}
      onRenameProject={(project, name) => {
        const full = ws.projects?.find((p) => p.id === project.id);
        if (full) void actions.renameProject(full, name);
      }}
      projectActionPendingId={ws.projectActionPendingId}
      onMoveMeasurements={(ids, projectId) => void actions.moveMeasurements(ids, projectId)}
      rowStatus={(m) => <SyncStateChip sync={ws.rowSyncState(m)} />}
      movingMeasurementIds={ws.movingMeasurementIds}
      onMoveProject={(id, parentId) => void actions.moveProject(id, parentId)}
      movingProjectId={ws.movingProjectId}
      onCreateMeasurementsFromJsonFiles={(files, projectId) => void actions.createFromJsonFiles(files, projectId, tab)}
      createMeasurementFromJsonPending={ws.createMeasurementFromJsonPending || ws.queueingLocal}
      onImportLocalMeasurementPath={actions.queueLocalPath}
      onImportLocalMeasurementPaths={actions.queueLocalPaths}
      {...(tab === 'measurement'
        ? {
            defaultAnalysisMeasurementIds: ws.defaultAnalysisMeasurementIds,
            analysisActionPendingId: ws.defaultAnalysisPendingId,
            onStartDefaultAnalysis: actions.startDefaultAnalysis,
          }
        : {
            comparedMeasurementIds: ws.comparedMeasurementIds,
            isMeasurementComparable: ws.isMeasurementComparable,
            onToggleMeasurementCompare: actions.toggleMeasurementCompare,
          })}
    />
  );
}
