import { ProjectOrganizer } from '../ui/projectTree/ProjectOrganizer';
import { SyncStateChip } from '../ui/SyncStateChip';
import { useWorkspace } from '../workspace/WorkspaceProvider';

// The organizer sidebar wired to the workspace's data and actions; `tab` is where dropped files lead.
// `onSelected` hears of each choice of a measurement (the narrow windows' sheet closes on it).
export function WorkspaceOrganizer({ tab, onSelected }: { tab: 'measurement' | 'analysis'; onSelected?: (options: { append: boolean }) => void }) {
  const ws = useWorkspace();
  return (
    <ProjectOrganizer
      projects={ws.projects ?? []}
      measurements={ws.rows}
      selectedMeasurementId={ws.selectedMeasurementId}
      selectedMeasurementIds={ws.selectedMeasurementIds}
      onSelectMeasurement={(id, { append }) => {
        ws.select(id, { append });
        if (id !== null) onSelected?.({ append });
      }}
      onCreateProject={(name) => void ws.createProject(name)}
      createProjectPending={ws.createProjectPending}
      onRenameProject={(project, name) => {
        const full = ws.projects?.find((p) => p.id === project.id);
        if (full) void ws.renameProject(full, name);
      }}
      projectActionPendingId={ws.projectActionPendingId}
      onMoveMeasurements={(ids, projectId) => void ws.moveMeasurements(ids, projectId)}
      rowStatus={(m) => <SyncStateChip sync={ws.rowSyncState(m)} />}
      movingMeasurementIds={ws.movingMeasurementIds}
      onMoveProject={(id, parentId) => void ws.moveProject(id, parentId)}
      movingProjectId={ws.movingProjectId}
      onCreateMeasurementsFromJsonFiles={(files, projectId) => void ws.createFromJsonFiles(files, projectId, tab)}
      createMeasurementFromJsonPending={ws.createMeasurementFromJsonPending || ws.queueingLocal}
      onImportLocalMeasurementPath={ws.queueLocalPath}
      onImportLocalMeasurementPaths={ws.queueLocalPaths}
      {...(tab === 'measurement'
        ? {
            defaultAnalysisMeasurementIds: ws.defaultAnalysisMeasurementIds,
            analysisActionPendingId: ws.defaultAnalysisPendingId,
            onStartDefaultAnalysis: ws.startDefaultAnalysis,
          }
        : {
            comparedMeasurementIds: ws.comparedMeasurementIds,
            isMeasurementComparable: ws.isMeasurementComparable,
            onToggleMeasurementCompare: ws.toggleMeasurementCompare,
          })}
    />
  );
}
