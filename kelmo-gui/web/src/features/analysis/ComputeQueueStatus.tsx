import { useEffect, useRef, useState } from 'react';
import {
  cancelButtonText,
  isStopping,
  isWaiting,
  jobProgress,
  jobTitle,
  nodeLabel,
  positionAheadOf,
  positionText,
  rowStateText,
  statusChip,
  type BatchProgress,
  type DisplayedJob,
  type TitledMeasurement,
} from '../../ui/jobDisplay';
import { Button } from '../../ui/Button';
import { Card } from '../../ui/Card';
import { JobProgressMeter } from '../../ui/JobProgressMeter';
import { StatusChip, StatusDot } from '../../ui/StatusDot';
import { queueFocus } from './rules';
import { texts } from './texts';

export interface ComputeQueueStatusProps {
  jobs: DisplayedJob[];
  summary: { userJobs?: Array<{ jobId: number; positionAhead?: number | null }> } | undefined;
  followed: DisplayedJob | null;
  batch: BatchProgress | null;
  measurements: TitledMeasurement[];
  selectedMeasurementId: number | null;
  followedTitle: string | null;
  onCancel: (job: DisplayedJob) => void;
  cancellingIds: number[];
}

// The followed standard job under the hero, with the user's other active standard jobs below it.
export function ComputeQueueStatus(props: ComputeQueueStatusProps) {
  const { jobs, followed } = props;
  const previous = useRef<number | null>(null);
  const focus = queueFocus(jobs, previous.current, followed);
  useEffect(() => {
    previous.current = focus?.id ?? null;
  });
  const [showAll, setShowAll] = useState(false);
  const ahead = (job: DisplayedJob) => positionAheadOf(props.summary, job.id);
  const cancel = (job: DisplayedJob, compact: boolean) => {
    const text = cancelButtonText(job);
    return (
      <Button
        size={compact ? 'small' : 'normal'}
        aria-label={text.label}
        title={text.hint}
        disabled={props.cancellingIds.includes(job.id) || isStopping(job)}
        onClick={() => props.onCancel(job)}
      >
        {text.text}
      </Button>
    );
  };
  if (!focus) {
    return (
      <Card className="queue-status" testId="queue-status">
        <p className="queue-top">{texts.lastRun}</p>
      </Card>
    );
  }
  const title =
    followed && focus.id === followed.id && props.followedTitle ? props.followedTitle : jobTitle(focus, props.measurements, false);
  const others = jobs.filter((job) => job.id !== focus.id);
  const visible = showAll ? others : others.slice(0, 3);
  const top = jobs.length === 0 ? texts.lastRun : focus.status === 'PENDING' && !isStopping(focus) ? positionText(ahead(focus), 'queue') : jobProgress(focus).text;
  return (
    <Card className="queue-status" testId="queue-status" data-focus={focus.id}>
      <p className="queue-top">
        <span>{texts.yourAnalysis}</span> <strong data-testid="queue-top">{top}</strong>
      </p>
      <div className="queue-focus">
        <strong data-testid="queue-title">{title}</strong>
        <p className="queue-line" data-testid="queue-line">
          {nodeLabel(focus.computeServerName, '…')}
          {focus.measurementId != null && focus.measurementId !== props.selectedMeasurementId ? texts.trackingOther : ''}
          {focus.status === 'PENDING' ? ` · ${positionText(ahead(focus), 'queue')}` : ''}
        </p>
        {focus.statusInfo && <p className="queue-info">{focus.statusInfo}</p>}
        <StatusChip status={focus.status} text={statusChip(focus)} />
        {isWaiting(focus) && cancel(focus, false)}
      </div>
      <JobProgressMeter job={focus} compact batch={followed && focus.id === followed.id ? props.batch : null} />
      {others.length > 0 && (
        <ul className="queue-others">
          {visible.map((job) => (
            <li key={job.id} data-testid="queue-row">
              <StatusDot status={job.status} />
              <span>{jobTitle(job, props.measurements, false)}</span>
              <span>{rowStateText(job, ahead(job), 'queue')}</span>
              {cancel(job, true)}
            </li>
          ))}
        </ul>
      )}
      {!showAll && others.length > 3 && (
        <Button variant="quiet" onClick={() => setShowAll(true)}>
          {texts.moreJobs(others.length - 3)}
        </Button>
      )}
      {showAll && others.length > 3 && (
        <Button variant="quiet" onClick={() => setShowAll(false)}>
          {texts.showLess}
        </Button>
      )}
    </Card>
  );
}
