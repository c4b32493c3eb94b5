import type { KeyboardEvent, PointerEvent } from 'react';
import { Button } from '../../ui/Button';
import {
  cancelButtonText,
  isStopping,
  jobTitle,
  nodeLabel,
  positionAheadOf,
  rowStateText,
  statusChip,
  type DisplayedJob,
  type TitledMeasurement,
} from '../../ui/jobDisplay';
import { JobProgressMeter } from '../../ui/JobProgressMeter';
import { StatusChip, StatusDot } from '../../ui/StatusDot';
import type { AnalysisBubbleProps } from './AnalysisBubble';
import { PhotoButton } from './PhotoButton';
import { texts } from './texts';

export interface BubblePanelProps extends Pick<AnalysisBubbleProps, 'summary' | 'onCancel' | 'cancellingIds' | 'onUploadPhoto' | 'uploadPending'> {
  title: string;
  subtitle: string;
  // The active jobs first, then the failed ones.
  rows: DisplayedJob[];
  measurements: TitledMeasurement[];
  focus: DisplayedJob | null;
  hasFailed: boolean;
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onClose: () => void;
  onOpenAnalysis: (measurementId: number | null) => void;
  // The measurement "Open analysis" shows: the focused job's, else the one just ready.
  openMeasurementId: number | null;
  onDismissFailed: () => void;
}

// The open bubble: a row per job (opening its analysis, with its photo and cancel buttons), the focused
// job's progress, and the bubble's own actions.
export function BubblePanel(props: BubblePanelProps) {
  const { focus } = props;
  const rowKey = (job: DisplayedJob) => (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      props.onOpenAnalysis(job.measurementId ?? null);
    }
  };
  return (
    <div className="bubble-panel" data-testid="bubble-panel">
      <header className="bubble-header" onPointerDown={props.onPointerDown}>
        <strong>{props.title}</strong> <span>{props.subtitle}</span>
        <Button variant="quiet" size="small" onClick={props.onClose}>
          {texts.close}
        </Button>
      </header>
      <ul className="bubble-rows">
        {props.rows.map((job) => {
          const cancel = cancelButtonText(job);
          const waiting = job.status === 'PENDING' || job.status === 'RUNNING';
          return (
            <li
              key={job.id}
              data-testid="bubble-row"
              role="button"
              tabIndex={0}
              onClick={() => props.onOpenAnalysis(job.measurementId ?? null)}
              onKeyDown={rowKey(job)}
            >
              <StatusDot status={job.status} />
              {job.measurementId != null && job.measurementId > 0 && props.onUploadPhoto && (
                <PhotoButton disabled={props.uploadPending} onFile={(file) => props.onUploadPhoto!(job.measurementId!, file)} />
              )}
              <span className="bubble-row-title">{jobTitle(job, props.measurements, true)}</span>
              <span className="bubble-row-kind">
                {job.runMode === 'EXPERIMENT' ? texts.experiment : texts.standard} · {nodeLabel(job.computeServerName, '...')}
              </span>
              {job.status === 'FAILED' && job.lastError && <span className="bubble-row-error">{job.lastError}</span>}
              <StatusChip status={job.status} text={statusChip(job)} />
              <span className="bubble-row-state">{rowStateText(job, positionAheadOf(props.summary, job.id), 'bubble')}</span>
              {waiting && (
                <Button
                  size="small"
                  aria-label={cancel.label}
                  title={cancel.hint}
                  disabled={props.cancellingIds.includes(job.id) || isStopping(job)}
                  onClick={(event) => {
                    event.stopPropagation();
                    props.onCancel(job);
                  }}
                >
                  {cancel.text}
                </Button>
              )}
            </li>
          );
        })}
      </ul>
      {focus && focus.status !== 'FAILED' && <JobProgressMeter job={focus} compact />}
      <div className="bubble-actions">
        <Button variant="primary" onClick={() => props.onOpenAnalysis(props.openMeasurementId)}>
          {texts.openAnalysis}
        </Button>
        {props.hasFailed && <Button onClick={props.onDismissFailed}>{texts.dismissFailed}</Button>}
      </div>
    </div>
  );
}
