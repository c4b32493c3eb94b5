import { useEffect, useState } from 'react';
import { Button } from '../../ui/Button';
import { MobileSheet } from '../../ui/MobileSheet';
import { SidebarResizeHandle } from '../../ui/SidebarResizeHandle';
import { SyncStateChip } from '../../ui/SyncStateChip';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { MeasurementEditor } from './MeasurementEditor';
import { ProjectSidebar } from './ProjectSidebar';
import { SharingCard } from './SharingCard';
import { texts } from './texts';

// The projects tab: its own project sidebar, the sharing card and the measurement editor.
export function ProjectsScreen({ isMobile }: { isMobile: boolean }) {
  const ws = useWorkspace();
  const [sheetOpen, setSheetOpen] = useState(false);
  const projects = ws.projects ?? [];

  // The shared project stays valid: the selected measurement's project, else the first one.
  const sharingValid = ws.sharingProjectId !== null && projects.some((p) => p.id === ws.sharingProjectId);
  const fallback = projects.find((p) => p.id === ws.currentMeasurement?.projectId)?.id ?? projects[0]?.id ?? null;
  useEffect(() => {
    if (!sharingValid && ws.sharingProjectId !== fallback) ws.setSharingProjectId(fallback);
  }, [sharingValid, fallback, ws]);

  const sidebar = (
    <ProjectSidebar
      projects={projects}
      measurements={ws.rows}
      selectedMeasurementId={ws.selectedMeasurementId}
      selectedMeasurementIds={ws.selectedMeasurementIds}
      createProjectPending={ws.createProjectPending}
      projectActionPendingId={ws.projectActionPendingId}
      movingMeasurementIds={ws.movingMeasurementIds}
      movingProjectId={ws.movingProjectId}
      createMeasurementFromJsonPending={ws.createMeasurementFromJsonPending}
      onCreateProject={(name) => void ws.createProject(name)}
      onRenameProject={(project, name) => void ws.renameProject(project, name)}
      onArchiveProject={(id) => void ws.archiveProject(id)}
      onUnarchiveProject={(id) => void ws.unarchiveProject(id)}
      onDeleteProject={(id) => void ws.deleteProject(id)}
      onMoveProject={(id, parent) => void ws.moveProject(id, parent)}
      onMoveMeasurements={(ids, projectId) => void ws.moveMeasurements(ids, projectId)}
      rowStatus={(m) => <SyncStateChip sync={ws.rowSyncState(m)} />}
      onCreateMeasurementsFromJsonFiles={(files, projectId) => void ws.createFromJsonFiles(files, projectId, 'projects')}
      onSelectMeasurement={(id, { append }) => {
        ws.select(id, { append });
        if (!append) setSheetOpen(false);
      }}
    />
  );
  const current = ws.currentMeasurement;

  return (
    <div className="projects-screen">
      {isMobile ? (
        <>
          <Button className="measurement-switch" onClick={() => setSheetOpen(true)}>
            {current?.title ? texts.measurementButton(current.title) : texts.chooseMeasurement}
          </Button>
          {sheetOpen && (
            <MobileSheet title={texts.sidebarTitle} subtitle={texts.mobileSubtitle} onClose={() => setSheetOpen(false)}>
              {sidebar}
            </MobileSheet>
          )}
        </>
      ) : (
        <div className="side-rail">
          {sidebar}
          <SidebarResizeHandle />
        </div>
      )}
      <div className="projects-main">
        <MeasurementEditor
          ws={ws}
          between={
            <SharingCard
          projects={projects}
          projectId={ws.sharingProjectId}
          members={ws.projectMembers}
          loading={ws.projectMembersLoading}
          pending={ws.projectSharingPending}
          onProjectChange={ws.setSharingProjectId}
          onAdd={(username, role) => ws.sharingProjectId !== null && void ws.addMember(ws.sharingProjectId, username, role)}
          onChange={(member, role) => ws.sharingProjectId !== null && void ws.changeMember(ws.sharingProjectId, member, role)}
          onRemove={(member) => ws.sharingProjectId !== null && void ws.removeMember(ws.sharingProjectId, member)}
        />
          }
        />
      </div>
    </div>
  );
}
