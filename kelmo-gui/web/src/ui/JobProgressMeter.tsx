import { jobProgress, type BatchProgress, type DisplayedJob } from './jobDisplay';

// A job's progress in large type with its batch and epoch tags, over a bar: the batch fill under the job's.
export function JobProgressMeter({ job, compact = false, batch = null }: { job: DisplayedJob | null; compact?: boolean; batch?: BatchProgress | null }) {
  const progress = jobProgress(job);
  return (
    <div className={compact ? 'job-meter is-compact' : 'job-meter'} data-testid="job-meter">
      <div className="job-meter-head">
        <strong className="job-meter-value">{progress.text}</strong>
        {batch && (
          <span className="job-meter-tag" data-testid="batch-tag">
            Batch {batch.settled}/{batch.total} · {batch.text}
          </span>
        )}
        {progress.epoch !== null && (
          <span className="job-meter-tag" data-testid="epoch-tag">
            Epoch {progress.epoch}/{progress.totalEpochs}
          </span>
        )}
      </div>
      <div className="job-meter-track">
        {batch && <div className="job-meter-batch" style={{ width: `${batch.value}%` }} />}
        <div className="job-meter-fill" style={{ width: `${progress.value}%` }} />
      </div>
    </div>
  );
}
