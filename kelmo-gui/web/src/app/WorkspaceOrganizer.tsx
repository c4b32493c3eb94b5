import { ProjectOrganizer } from '../ui/projectTree/ProjectOrganizer';
import { useWorkspace } from '../workspace/WorkspaceProvider';

// The organizer sidebar wired to the workspace's data and actions; `tab` is where dropped files lead.
export function WorkspaceOrganizer({ tab }: { tab: 'measurement' | 'analysis' }) {
  const ws = useWorkspace();
  return (
    <ProjectOrganizer
      projects={ws.projects ?? []}
      measurements={ws.rows}
      selectedMeasurementId={ws.selectedMeasurementId}
      selectedMeasurementIds={ws.selectedMeasurementIds}
      onSelectMeasurement={(id, { append }) => ws.select(id, { append })}
      onCreateProject={(name) => void ws.createProject(name)}
      createProjectPending={ws.createProjectPending}
      onRenameProject={(project, name) => {
        const full = ws.projects?.find((p) => p.id === project.id);
        if (full) void ws.renameProject(full, name);
      }}
      projectActionPendingId={ws.projectActionPendingId}
      onMoveMeasurements={(ids, projectId) => void ws.moveMeasurements(ids, projectId)}
      movingMeasurementIds={ws.movingMeasurementIds}
      onMoveProject={(id, parentId) => void ws.moveProject(id, parentId)}
      movingProjectId={ws.movingProjectId}
      onCreateMeasurementsFromJsonFiles={(files, projectId) => void ws.createFromJsonFiles(files, projectId, tab)}
      createMeasurementFromJsonPending={ws.createMeasurementFromJsonPending || ws.queueingLocal}
      onImportLocalMeasurementPath={ws.queueLocalPath}
      onImportLocalMeasurementPaths={ws.queueLocalPaths}
    />
  );
}
