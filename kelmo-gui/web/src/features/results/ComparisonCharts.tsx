// Several results in one pair of charts, one colour per result, with their CSV and PNG exports.

import { useMemo, useRef } from 'react';
import type { Theme } from '../../ui/theme';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/Card';
import { ChartSection } from './ChartSection';
import { downloadText } from '../../ui/saveBlob';
import type { AnalysisResult } from '../../workspace/types';
import { parseArtifact } from './artifact';
import type { AxisScale, BandMode } from './bands';
import { seriesPalette } from './chartAxis';
import { useChartColours } from './chartStyle';
import { comparisonRows, type ComparisonItem } from './comparison';
import { comparisonCsv, csvType, fileNames, type ComparisonKind } from './exports';
import { FrequencyChart, visibleRows, type ChartLine } from './FrequencyChart';
import { PlotViewControls, type PlotView } from './PlotViewControls';
import { Legend } from './ResultDetail';
import { texts } from './texts';
import { useElementWidth } from './useElementWidth';
import { useFigureExports } from './useFigureExports';

export interface ComparisonChartsProps {
  results: AnalysisResult[];
  names: Record<string, string>;
  theme: Theme;
  view: PlotView;
  onMode: (mode: BandMode) => void;
  onScale: (scale: AxisScale) => void;
}

export const legendColumns = (count: number) => (count <= 4 ? 1 : count <= 8 ? 2 : 3);

export function ComparisonCharts(props: ComparisonChartsProps) {
  const { theme, view } = props;
  const items = useMemo(
    () =>
      props.results
        .map((result) => ({ result, artifact: parseArtifact(result.artifactJson) }))
        .filter((i): i is ComparisonItem => i.artifact !== null),
    [props.results],
  );
  const { rows: allRows, series } = useMemo(
    () => comparisonRows(items, view.mode, seriesPalette(items.length, theme), props.names),
    [items, view.mode, theme, props.names],
  );
  // The exports hold what is drawn: the log scale leaves out frequencies at or below 0.
  const rows = visibleRows(allRows, view.scale);
  const [boxRef, width] = useElementWidth<HTMLDivElement>();
  const impedanceRef = useRef<HTMLElement | null>(null);
  const absorptionRef = useRef<HTMLElement | null>(null);
  const figures = useFigureExports(theme, texts.exportChartFailed);
  const title = useChartColours(theme).title;

  const impedanceLines: ChartLine[] = series.flatMap((s) => [
    { key: `${s.key}_impedance_real`, name: `${s.name} real`, colour: s.colour, width: 2.4 },
    { key: `${s.key}_impedance_imag`, name: `${s.name} imag`, colour: s.colour, width: 2, dashed: true },
  ]);
  const absorptionLines: ChartLine[] = series.map((s) => ({ key: `${s.key}_absorption`, name: s.name, colour: s.colour, width: 2.4 }));
  const seriesLegend = (
    <ul className="chart-legend series-legend" style={{ columnCount: legendColumns(series.length) }}>
      {series.map((s) => (
        <li key={s.key}>
          <span className="legend-swatch" style={{ background: s.colour }} />
          <span>{s.name}</span>
        </li>
      ))}
    </ul>
  );
  const saveCsv = (kind: ComparisonKind) => downloadText(fileNames.comparison(kind, view.mode), comparisonCsv(rows, series, kind), csvType);
  const pngButton = (kind: ComparisonKind, ref: React.RefObject<HTMLElement | null>) => (
    <Button
      data-export-exclude=""
      disabled={rows.length === 0 || figures.busy !== null}
      onClick={() => void figures.run(kind, ref.current, fileNames.comparisonFigure(kind, view.mode, view.scale), 'png')}
    >
      {figures.busy === kind ? texts.rendering : texts.png}
    </Button>
  );
  const chart = (kind: 'impedance' | 'absorption', lines: ChartLine[]) =>
    rows.length > 0 ? (
      <FrequencyChart rows={rows} lines={lines} kind={kind} mode={view.mode} scale={view.scale} theme={theme} width={width} variant="comparison" syncId="comparison" connectNulls />
    ) : (
      <EmptyState title={kind === 'impedance' ? texts.noImpedance : texts.noAbsorption} />
    );

  return (
    <div className="comparison-charts" ref={boxRef} data-testid="comparison-charts">
      <div className="comparison-toolbar" data-export-exclude="">
        <PlotViewControls view={view} onMode={props.onMode} onScale={props.onScale} />
        <Button disabled={rows.length === 0} onClick={() => saveCsv('impedance')}>
          {texts.exportImpedanceCsv}
        </Button>
        <Button disabled={rows.length === 0} onClick={() => saveCsv('absorption')}>
          {texts.exportAbsorptionCsv}
        </Button>
      </div>
      {figures.error && (
        <p className="chart-error" role="alert">
          {figures.error}
        </p>
      )}
      <ChartSection
        sectionRef={impedanceRef}
        title={texts.impedance}
        colour={title}
        legend={
          <>
            <Legend
              lines={[
                { key: 'real', name: texts.real, colour: title },
                { key: 'imag', name: texts.imag, colour: title, dashed: true },
              ]}
            />
            {seriesLegend}
          </>
        }
        actions={pngButton('impedance', impedanceRef)}
      >
        {chart('impedance', impedanceLines)}
      </ChartSection>
      <ChartSection sectionRef={absorptionRef} title={texts.absorption} colour={title} legend={seriesLegend} actions={pngButton('absorption', absorptionRef)}>
        {chart('absorption', absorptionLines)}
      </ChartSection>
    </div>
  );
}
