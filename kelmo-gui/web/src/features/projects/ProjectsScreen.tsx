import { useEffect, useState } from 'react';
import { Button } from '../../ui/Button';
import { MobileSheet } from '../../ui/MobileSheet';
import { SidebarResizeHandle } from '../../ui/SidebarResizeHandle';
import { SyncStateChip } from '../../ui/SyncStateChip';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../../workspace/WorkspaceProvider';
import { MeasurementEditor } from './MeasurementEditor';
import { ProjectSidebar } from './ProjectSidebar';
import { SharingCard } from './SharingCard';
import { texts } from './texts';

// The projects tab: its own project sidebar, the sharing card and the measurement editor.
export function ProjectsScreen({ isMobile }: { isMobile: boolean }) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const [sheetOpen, setSheetOpen] = useState(false);
  const projects = ws.projects ?? [];

  // The shared project stays valid: the selected measurement's project, else the first one.
  const sharingValid = selection.sharingProjectId !== null && projects.some((p) => p.id === selection.sharingProjectId);
  const fallback = projects.find((p) => p.id === selection.currentMeasurement?.projectId)?.id ?? projects[0]?.id ?? null;
  useEffect(() => {
    if (!sharingValid && selection.sharingProjectId !== fallback) actions.setSharingProjectId(fallback);
  }, [sharingValid, fallback, selection.sharingProjectId, actions]);

  const sidebar = (
    <ProjectSidebar
      projects={projects}
      measurements={ws.rows}
      selectedMeasurementId={selection.selectedMeasurementId}
      selectedMeasurementIds={selection.selectedMeasurementIds}
      createProjectPending={ws.createProjectPending}
      projectActionPendingId={ws.projectActionPendingId}
      movingMeasurementIds={ws.movingMeasurementIds}
      movingProjectId={ws.movingProjectId}
      createMeasurementFromJsonPending={ws.createMeasurementFromJsonPending}
      onCreateProject={(name) => void actions.createProject(name)}
      onRenameProject={(project, name) => void actions.renameProject(project, name)}
      onArchiveProject={(id) => void actions.archiveProject(id)}
      onUnarchiveProject={(id) => void actions.unarchiveProject(id)}
      onDeleteProject={(id) => void actions.deleteProject(id)}
      onMoveProject={(id, parent) => void actions.moveProject(id, parent)}
      onMoveMeasurements={(ids, projectId) => void actions.moveMeasurements(ids, projectId)}
      rowStatus={(m) => <SyncStateChip sync={ws.rowSyncState(m)} />}
      onCreateMeasurementsFromJsonFiles={(files, projectId) => void actions.createFromJsonFiles(files, projectId, 'projects')}
      onSelectMeasurement={(id, { append }) => {
        actions.select(id, { append });
        if (!append) setSheetOpen(false);
      }}
    />
  );
  const current = selection.currentMeasurement;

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
          between={
            <SharingCard
          projects={projects}
          projectId={selection.sharingProjectId}
          members={ws.projectMembers}
          loading={ws.projectMembersLoading}
          pending={ws.projectSharingPending}
          onProjectChange={actions.setSharingProjectId}
          onAdd={(username, role) => selection.sharingProjectId !== null && void actions.addMember(selection.sharingProjectId, username, role)}
          onChange={(member, role) => selection.sharingProjectId !== null && void actions.changeMember(selection.sharingProjectId, member, role)}
          onRemove={(member) => selection.sharingProjectId !== null && void actions.removeMember(selection.sharingProjectId, member)}
        />
          }
        />
      </div>
    </div>
  );
}
