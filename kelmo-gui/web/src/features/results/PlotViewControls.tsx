import { axisScales, bandModes, type AxisScale, type BandMode } from './bands';
import { Button } from '../../ui/Button';
import { texts } from './texts';

export interface PlotView {
  mode: BandMode;
  scale: AxisScale;
}

// The resolution and x-scale choices; they belong to the root and apply to every chart at once.
export function PlotViewControls(props: { view: PlotView; onMode?: (mode: BandMode) => void; onScale?: (scale: AxisScale) => void }) {
  const group = <T extends string>(title: string, label: string, choices: readonly T[], current: T, names: Record<T, string>, on?: (v: T) => void) => (
    <div className="plot-control" role="group" aria-label={label}>
      <span>{title}</span>
      {choices.map((choice) => (
        <Button
          key={choice}
          size="small"
          disabled={!on}
          aria-pressed={choice === current}
          className={choice === current ? 'is-active' : undefined}
          onClick={() => on?.(choice)}
        >
          {names[choice]}
        </Button>
      ))}
    </div>
  );
  return (
    <div className="plot-view-controls" data-export-exclude="">
      {group(texts.resolution, texts.resolutionLabel, bandModes, props.view.mode, texts.modeLabels, props.onMode)}
      {group(texts.xScale, texts.xScaleLabel, axisScales, props.view.scale, texts.scaleLabels, props.onScale)}
    </div>
  );
}
