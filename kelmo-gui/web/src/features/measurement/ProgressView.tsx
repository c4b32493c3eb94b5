import type { MeasurementProgressEvent } from '../../native/records.generated';
import { counterText, phaseWords, progressPercent } from './batch';
import { texts } from './texts';

export function ProgressView({ progress }: { progress: MeasurementProgressEvent | null }) {
  const percent = progressPercent(progress);
  const position = counterText(texts.position, progress?.positionIndex, progress?.positionCount);
  const repeat = counterText(texts.repeat, progress?.repeatIndex, progress?.repeatCount);
  return (
    <div className="batch-progress" data-testid="batch-progress" data-phase={progress?.phase ?? ''}>
      <div data-testid="progress-message">{progress?.message || texts.preparing}</div>
      <div className="progress-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <span style={{ width: `${percent}%` }} />
      </div>
      <div className="progress-facts">
        <span data-testid="progress-percent">{percent}%</span> <span data-testid="progress-phase">{phaseWords(progress?.phase)}</span>
        {position && <span data-testid="progress-position"> {position}</span>}
        {repeat && <span data-testid="progress-repeat"> {repeat}</span>}
      </div>
    </div>
  );
}
