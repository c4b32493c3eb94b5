import { useMemo, type ReactNode } from 'react';
import { batchProgress } from '../../ui/jobDisplay';
import { Notice } from '../../ui/Notice';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../../workspace/WorkspaceProvider';
import { AnalysisHero } from './AnalysisHero';
import { ComputeQueueStatus } from './ComputeQueueStatus';
import { queueJobs, shownNodes, type NodeListState } from './rules';
import { texts } from './texts';

export interface AnalysisTabProps {
  mobile: boolean;
  // The measurement chooser from the app shell: the organizer sidebar, or on narrow windows the measurement
  // chip above the hero.
  sidebar?: ReactNode;
  // The results area of the selected measurement.
  results?: ReactNode;
}

// The "Analysis" tab: hero with node picker and actions, the followed job's queue panel, the shared notice,
// then the error line and the results of the selected measurement.
export function AnalysisTab({ mobile, sidebar, results }: AnalysisTabProps) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const nodes = useMemo(() => shownNodes(ws.computeServers), [ws.computeServers]);
  const nodeState: NodeListState = ws.computeServersLoading ? 'loading' : ws.computeServersError ? 'failed' : 'ready';
  const followed = ws.shownJob;
  const listed = queueJobs(ws.jobs, ws.queueSummary, followed);
  const batchJobs = ws.jobs.filter((job) => ws.tracking.runMissingBatchJobIds.includes(job.id));
  const selected = selection.currentMeasurement;
  const followedTitle =
    followed?.measurementId != null ? (ws.cloudMeasurements?.find((m) => m.id === followed.measurementId)?.title ?? null) : null;
  return (
    <div className={sidebar && !mobile ? 'tab-with-rail analysis-tab' : 'analysis-tab'}>
      {!mobile && sidebar}
      <div className="analysis-main">
        {mobile && sidebar}
        <AnalysisHero
          title={selected?.title ?? null}
          nodes={nodes}
          nodeState={nodeState}
          chosenNodeId={selection.computeServerId}
          onChooseNode={actions.setComputeServerId}
          mobile={mobile}
          hasCloudMeasurements={(ws.cloudMeasurements ?? []).length > 0}
          datasetLoaded={selection.analysisDatasetLoaded}
          startPending={ws.startPending}
          runMissingPending={ws.runMissingPending}
          clearPending={ws.clearPending}
          clearArmed={ws.clearArmed}
          onStart={() => void actions.startAnalysis()}
          onRunMissing={() => void actions.runMissing()}
          onClearAll={() => void actions.clearAll()}
        />
        {followed && (
          <ComputeQueueStatus
            jobs={listed}
            summary={ws.queueSummary}
            followed={followed}
            batch={batchProgress(batchJobs)}
            measurements={ws.rows}
            selectedMeasurementId={selection.selectedMeasurementId}
            followedTitle={followedTitle}
            onCancel={(job) => void actions.cancelJob(ws.jobs.find((j) => j.id === job.id) ?? followed)}
            cancellingIds={ws.cancellingIds}
          />
        )}
        {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
        {selected ? (
          <>
            {ws.analysisError && (
              <Notice danger role="alert" testId="analysis-error">
                {ws.analysisError}
              </Notice>
            )}
            {results}
          </>
        ) : (
          <p>{texts.selectToStart}</p>
        )}
      </div>
    </div>
  );
}
