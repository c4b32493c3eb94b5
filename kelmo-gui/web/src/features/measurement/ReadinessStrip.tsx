import { Button } from '../../ui/Button';
import { Card } from '../../ui/Card';
import bluetoothIcon from './bluetooth.svg';
import type { Readiness, Tone } from './hardware';
import { texts } from './texts';

export interface ReadinessStripProps {
  readiness: Readiness;
  tone: Tone;
  words: string;
  age: string;
  checking: boolean;
  refreshDisabled: boolean;
  onRefresh: () => void;
}

// The four lights (array input, playback output, motion stage, calibration) with the summary and scan age.
export function ReadinessStrip(props: ReadinessStripProps) {
  const { readiness } = props;
  return (
    <Card className="readiness-strip" aria-label={texts.readinessLabel} testId="readiness" data-fully-ready={readiness.fullyReady ? 'yes' : 'no'}>
      <span className={`dot tone-${props.tone}`} aria-hidden="true" />
      <strong data-testid="readiness-words">{props.words}</strong>
      <span className="muted" data-testid="scan-age">
        {props.age}
      </span>
      <ul className="readiness-lights">
        {readiness.lights.map((light) => (
          <li key={light.label} className={`light tone-${light.tone}`} title={light.title} data-light={light.label}>
            {light.label === 'Bluetooth' ? (
              <img src={bluetoothIcon} alt={light.label} width={16} height={16} />
            ) : (
              <span>{light.label}</span>
            )}{' '}
            <span data-testid={`light-${light.label}`}>{light.value}</span>
          </li>
        ))}
      </ul>
      <Button disabled={props.refreshDisabled} onClick={props.onRefresh}>
        {texts.refresh}
      </Button>
    </Card>
  );
}
