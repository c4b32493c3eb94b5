// One result: the view controls, the impedance and absorption charts with their figure and data exports,
// and the SNR strip of the measurement.

import { useMemo, useRef, type ReactNode } from 'react';
import type { Theme } from '../../ui/theme';
import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';
import type { ResultArtifact } from './artifact';
import { rowsByMode, type AxisScale, type BandMode } from './bands';
import { estimateColour, imaginaryColour, referenceColour } from './chartStyle';
import { ExportMenu, type MenuItem } from './ExportMenu';
import { absorptionCsv, csvType, fileNames, materialSheetTsv, tsvType } from './exports';
import { FrequencyChart, type ChartLine } from './FrequencyChart';
import { resultFileBase } from './labels';
import { PlotViewControls, type PlotView } from './PlotViewControls';
import type { SnrSummary } from './roomFigures';
import { SnrBandStrip } from './SnrBandStrip';
import { texts } from './texts';
import type { TitleBlock } from './titleBlock';
import { useElementWidth } from './useElementWidth';
import { useFigureExports } from './useFigureExports';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/Card';
import { ChartSection } from './ChartSection';
import { downloadText } from '../../ui/saveBlob';

export interface ExportProfile {
  id: string;
  label: string;
  available: boolean;
}

export interface ImpedanceExportState {
  loading: boolean;
  error: string;
  profiles: ExportProfile[];
  downloading: string | null;
  downloadError: string;
  download: (profileId: string) => Promise<boolean>;
}

export interface ResultDetailProps {
  result: AnalysisResult;
  artifact: ResultArtifact;
  measurement: WorkspaceRow | null;
  theme: Theme;
  showReference: boolean;
  view: PlotView;
  onMode: (mode: BandMode) => void;
  onScale: (scale: AxisScale) => void;
  snr: SnrSummary | null;
  impedanceExport: ImpedanceExportState;
  // What the exported figures carry above the chart.
  titleBlock: TitleBlock;
  // Where the measurement came from, for the material sheet.
  provenance: string;
}

export function ResultDetail(props: ResultDetailProps) {
  const { artifact, result, theme, view } = props;
  const all = useMemo(() => rowsByMode(artifact), [artifact]);
  const rows = all[view.mode];
  const [boxRef, width] = useElementWidth<HTMLDivElement>();
  const impedanceRef = useRef<HTMLElement | null>(null);
  const absorptionRef = useRef<HTMLElement | null>(null);
  const figures = useFigureExports(theme);
  const base = resultFileBase(result);
  const withReference = props.showReference && artifact.impedance_ref !== undefined;
  const withReferenceAbsorption = props.showReference && artifact.absorption_ref !== undefined;
  const estimate = estimateColour(theme);

  const impedanceLines: ChartLine[] = [
    { key: 'estimatedReal', name: texts.estimatedReal, colour: estimate, width: 2.4 },
    { key: 'estimatedImag', name: texts.estimatedImag, colour: imaginaryColour, width: 2, dashed: true },
    ...(withReference
      ? [
          { key: 'referenceReal', name: texts.referenceReal, colour: referenceColour, width: 2 },
          { key: 'referenceImag', name: texts.referenceImag, colour: referenceColour, width: 2, dashed: true },
        ]
      : []),
  ];
  const absorptionLines: ChartLine[] = [
    { key: 'estimatedAbsorption', name: texts.estimatedAbsorption, colour: estimate, width: 2.4 },
    ...(withReferenceAbsorption ? [{ key: 'referenceAbsorption', name: texts.referenceAbsorption, colour: referenceColour, width: 2 }] : []),
  ];
  const hasRows = (keys: string[]) => rows.some((r) => keys.some((k) => (r as unknown as Record<string, unknown>)[k] != null));

  const figureMenu = (section: 'impedance' | 'absorption', ref: React.RefObject<HTMLElement | null>) => {
    const item = (format: 'png' | 'pdf'): MenuItem => ({
      key: format,
      label: figures.busy === `${section}-${format}` ? texts.rendering : format === 'png' ? texts.png : texts.pdf,
      hint: format === 'png' ? texts.pngHint : texts.pdfHint,
      disabled: figures.busy !== null,
      run: () =>
        figures.run(`${section}-${format}`, ref.current, fileNames.figure(base, section, view.mode, view.scale, format), format, props.titleBlock),
    });
    return <ExportMenu label={texts.exportFigure} items={[item('png'), item('pdf')]} testId={`${section}-figure-menu`} />;
  };

  const saveAbsorption = (mode: BandMode) => {
    if (all[mode].length === 0) return false;
    downloadText(fileNames.absorption(base, mode), absorptionCsv(all[mode]), csvType);
    return true;
  };
  const absorptionItems: MenuItem[] = [
    { key: 'current', label: texts.currentView, hint: texts.modeLabels[view.mode], run: () => saveAbsorption(view.mode) },
    {
      key: 'odeon',
      label: texts.odeonSheet,
      hint: texts.odeonHint,
      run: () => {
        downloadText(fileNames.materialSheet(base), materialSheetTsv(result, props.measurement, artifact, all.octave, all.third_octave, props.provenance), tsvType);
        return true;
      },
    },
    ...(['full', 'third_octave', 'octave'] as const).map((mode) => ({ key: mode, label: texts.modeLabels[mode], run: () => saveAbsorption(mode) })),
  ];

  const ie = props.impedanceExport;
  const impedanceData = ie.loading ? (
    <Button disabled data-export-exclude="">
      {texts.loadingFormats}
    </Button>
  ) : ie.profiles.length === 0 ? (
    <Button disabled data-export-exclude="">
      {texts.exportUnavailable}
    </Button>
  ) : (
    <ExportMenu
      label={texts.exportImpedance}
      testId="impedance-export-menu"
      items={ie.profiles.map((p) => ({
        key: p.id,
        label: p.label,
        hint: !p.available ? texts.comingSoon : ie.downloading === p.id ? texts.downloading : undefined,
        disabled: !p.available || ie.downloading !== null,
        run: () => ie.download(p.id),
      }))}
    />
  );
  const headingMessage = ie.downloadError || ie.error || figures.error;
  // A chart's section: its title, legend, figure menu and data export, then what it shows.
  const section = (kind: 'impedance' | 'absorption', ref: React.RefObject<HTMLElement | null>, lines: ChartLine[], dataExport: ReactNode, body: ReactNode) => (
    <ChartSection
      sectionRef={ref}
      testId={`${kind}-section`}
      title={kind === 'impedance' ? texts.impedance : texts.absorption}
      colour={estimate}
      legend={<Legend lines={lines} />}
      actions={
        <div className="chart-actions" data-export-exclude="">
          {figureMenu(kind, ref)}
          {dataExport}
        </div>
      }
    >
      {body}
    </ChartSection>
  );

  return (
    <div className="result-detail" ref={boxRef}>
      <PlotViewControls view={view} onMode={props.onMode} onScale={props.onScale} />
      {section(
        'impedance',
        impedanceRef,
        impedanceLines,
        impedanceData,
        <>
          {headingMessage && (
            <p className="chart-error" role="alert" data-export-exclude="">
              {headingMessage}
            </p>
          )}
          {hasRows(impedanceLines.map((l) => l.key)) ? (
            <FrequencyChart rows={rows} lines={impedanceLines} kind="impedance" mode={view.mode} scale={view.scale} theme={theme} width={width} variant="detail" syncId="result-detail" />
          ) : (
            <EmptyState title={texts.noImpedance} />
          )}
        </>,
      )}
      {section(
        'absorption',
        absorptionRef,
        absorptionLines,
        <ExportMenu label={texts.exportAbsorption} items={absorptionItems} testId="absorption-export-menu" />,
        <>
          {hasRows(['estimatedAbsorption', 'referenceAbsorption']) ? (
            <FrequencyChart
              rows={rows}
              lines={absorptionLines}
              kind="absorption"
              mode={view.mode}
              scale={view.scale}
              theme={theme}
              width={width}
              variant="detail"
              syncId="result-detail"
              frequencyTitle={false}
            />
          ) : (
            <EmptyState title={texts.noAbsorption} />
          )}
          {props.snr && <SnrBandStrip summary={props.snr} />}
          {/* The frequency axis of both charts above, named once under the last. */}
          <p className="chart-caption">{texts.frequencyAxis}</p>
        </>,
      )}
    </div>
  );
}

export function Legend({ lines }: { lines: Array<Pick<ChartLine, 'key' | 'name' | 'colour' | 'dashed'>> }) {
  return (
    <ul className="chart-legend">
      {lines.map((l) => (
        <li key={l.key}>
          <svg width="22" height="8" aria-hidden="true">
            <line x1="0" y1="4" x2="22" y2="4" stroke={l.colour} strokeWidth="2" strokeDasharray={l.dashed ? '6 6' : undefined} />
          </svg>
          <span>{l.name}</span>
        </li>
      ))}
    </ul>
  );
}
