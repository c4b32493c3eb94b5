import { Button } from '../../ui/Button';
import { Card, Toolbar } from '../../ui/Card';
import { Field } from '../../ui/Field';
import { NumberField } from './NumberField';
import { rangeHint, saveDisabled, defaultButtonDisabled } from './range';
import { texts } from './texts';
import type { useRangePanel } from './useRangePanel';

export interface RangeCardProps {
  range: ReturnType<typeof useRangePanel>;
  training: { freqMin: number | null; freqMax: number | null };
}

export function RangeCard({ range, training }: RangeCardProps) {
  const { panel, bounds } = range;
  const [min, max] = panel.current;
  return (
    <Card className="settings-card" testId="range-card" title={texts.frequencyRange}>
      <p>{texts.rangeIntro}</p>
      {!panel.hasDataset ? (
        <p className="muted">{texts.noDataset}</p>
      ) : (
        <>
          <div className="settings-fields">
            <Field label={texts.frequencyMin}>
              {(control) => <NumberField {...control} min={bounds[0]} max={max} value={min} onValue={(v) => range.change([v, max])} />}
            </Field>
            <Field label={texts.frequencyMax}>
              {(control) => <NumberField {...control} min={min} max={bounds[1]} value={max} onValue={(v) => range.change([min, v])} />}
            </Field>
          </div>
          {(training.freqMin !== null || training.freqMax !== null) && (
            <p className="muted">{texts.trainingRange(training.freqMin, training.freqMax)}</p>
          )}
          <Toolbar>
            <Button variant="primary" disabled={saveDisabled(panel)} busy={panel.state === 'saving'} busyLabel={texts.saving} onClick={range.save}>
              {texts.saveRange}
            </Button>
            <Button disabled={defaultButtonDisabled(panel)} onClick={range.useDefault}>
              {texts.useDefault}
            </Button>
          </Toolbar>
          <p className="muted" data-testid="range-hint">
            {rangeHint(panel)}
          </p>
        </>
      )}
    </Card>
  );
}
