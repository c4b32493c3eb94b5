import { NumberField } from './NumberField';
import { rangeHint, saveDisabled, useDefaultDisabled } from './range';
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
    <section className="card settings-card" data-testid="range-card">
      <h3>{texts.frequencyRange}</h3>
      <p>{texts.rangeIntro}</p>
      {!panel.hasDataset ? (
        <p className="muted">{texts.noDataset}</p>
      ) : (
        <>
          <div className="settings-fields">
            <label>
              {texts.frequencyMin}
              <NumberField min={bounds[0]} max={max} value={min} onValue={(v) => range.change([v, max])} />
            </label>
            <label>
              {texts.frequencyMax}
              <NumberField min={min} max={bounds[1]} value={max} onValue={(v) => range.change([min, v])} />
            </label>
          </div>
          {(training.freqMin !== null || training.freqMax !== null) && (
            <p className="muted">{texts.trainingRange(training.freqMin, training.freqMax)}</p>
          )}
          <div className="editor-actions">
            <button type="button" className="primary" disabled={saveDisabled(panel)} onClick={range.save}>
              {panel.state === 'saving' ? texts.saving : texts.saveRange}
            </button>
            <button type="button" disabled={useDefaultDisabled(panel)} onClick={range.useDefault}>
              {texts.useDefault}
            </button>
          </div>
          <p className="muted" data-testid="range-hint">
            {rangeHint(panel)}
          </p>
        </>
      )}
    </section>
  );
}
