import { AnalysisBubble } from '../features/jobs/AnalysisBubble';
import { useWorkspace } from '../workspace/WorkspaceProvider';

// The analysis bubble wired to the workspace's jobs and actions, on every tab.
export function WorkspaceBubble({ mobile }: { mobile: boolean }) {
  const ws = useWorkspace();
  return (
    <AnalysisBubble
      jobs={ws.bubbleJobs}
      summary={ws.queueSummary}
      measurements={ws.rows}
      mobile={mobile}
      onOpenAnalysis={ws.openAnalysis}
      onCancel={(job) => {
        const full = ws.jobs.find((j) => j.id === job.id);
        if (full) void ws.cancelJob(full);
      }}
      cancellingIds={ws.cancellingIds}
      onUploadPhoto={(measurementId, file) => void ws.uploadPhoto(file, measurementId)}
      uploadPending={ws.uploadPending}
    />
  );
}
