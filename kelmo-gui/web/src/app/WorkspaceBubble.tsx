import { AnalysisBubble } from '../features/jobs/AnalysisBubble';
import { useWorkspaceActions, useWorkspaceRecords } from '../workspace/WorkspaceProvider';

// The analysis bubble wired to the workspace's jobs and actions, on every tab.
export function WorkspaceBubble({ mobile }: { mobile: boolean }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  return (
    <AnalysisBubble
      jobs={ws.bubbleJobs}
      summary={ws.queueSummary}
      measurements={ws.rows}
      mobile={mobile}
      onOpenAnalysis={actions.openAnalysis}
      onCancel={(job) => {
        const full = ws.jobs.find((j) => j.id === job.id);
        if (full) void actions.cancelJob(full);
      }}
      cancellingIds={ws.cancellingIds}
      onUploadPhoto={(measurementId, file) => void actions.uploadPhoto(file, measurementId)}
      uploadPending={ws.uploadPending}
    />
  );
}
