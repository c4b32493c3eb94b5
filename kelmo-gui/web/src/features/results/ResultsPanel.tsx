// The results area of the analysis tab: one result in detail beside its figures, or several compared.

import { useQuery } from '@tanstack/react-query';
import { useMemo, useState, type ReactNode } from 'react';
import type { Theme } from '../../ui/theme';
import { errorText } from '../../cloud/errors';
import { Button } from '../../ui/Button';
import { Card, EmptyState } from '../../ui/Card';
import { Field } from '../../ui/Field';
import { saveBlob } from '../../ui/saveBlob';
import { isStandardMode } from '../../workspace/jobMerge';
import { queryOptions } from '../../workspace/queries';
import { resultMatchesMeasurement, resultsFor } from '../../workspace/resultMatch';
import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../../workspace/WorkspaceProvider';
import { parseArtifact } from './artifact';
import type { AxisScale, BandMode } from './bands';
import { ComparisonCards, type CardPhotoAccess } from './ComparisonCards';
import { ComparisonCharts } from './ComparisonCharts';
import { CompareSelectionDock } from './CompareSelectionDock';
import { displayedResult } from './displayed';
import { fileNames } from './exports';
import { artifactSpan, resultFigures } from './figures';
import { resultFileBase, runSummary } from './labels';
import { ResultDetail, type ExportProfile } from './ResultDetail';
import { ResultSidebar } from './ResultSidebar';
import { drrMean, missingDecayReason, reverberationTime, snrBands } from './roomFigures';
import { provenanceLine } from './provenance';
import { texts } from './texts';
import { figureTitleBlock } from './titleBlock';
import { ExperimentPanel } from './ExperimentPanel';
import { Select } from '../../ui/Select';

export const seriesNameOf = (row: WorkspaceRow | undefined) => (row?.title || 'Measurement').replace(/\.json$/i, '');

function asProfiles(value: unknown): ExportProfile[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({ id: String(p.id ?? ''), label: String(p.label ?? p.id ?? ''), available: p.available === true }))
    .filter((p) => p.id !== '');
}

// On narrow windows the sidebar's figures fold into "Result details" under the charts, which keep the width.
export function ResultsPanel({ theme, mobile = false }: { theme: Theme; mobile?: boolean }) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const [mode, setMode] = useState<BandMode>('full');
  const [scale, setScale] = useState<AxisScale>('log');
  const view = { mode, scale };
  const compared = ws.comparedResults;
  const measurement = selection.currentMeasurement;
  const measurementOf = (result: AnalysisResult) => ws.rows.find((row) => resultMatchesMeasurement(result, row));

  const preferences = useQuery(queryOptions.preferences(ws.cloud, selection.view));
  const showReference = (preferences.data as { showReference?: unknown } | undefined)?.showReference === true;
  const profiles = useQuery(queryOptions.exportProfiles(ws.cloud, selection.view));
  const [downloading, setDownloading] = useState<string | null>(null);
  const [downloadError, setDownloadError] = useState('');

  // Experiment runs have their own panel; the run picker and the fallback take the standard ones.
  const standardResults = useMemo(() => ws.results.filter((r) => isStandardMode(r.runMode)), [ws.results]);
  const ownResults = resultsFor(measurement, standardResults);
  const shown = displayedResult(selection.selectedResult, compared, measurement, standardResults);
  const artifact = useMemo(() => parseArtifact(shown?.artifactJson), [shown?.artifactJson]);
  const compareMode = compared.length > 1;
  // The room figures are this measurement's; its data set is the loaded one only when it is its source.
  const dataset = measurement && selection.dataset.datasetPath === measurement.sourceDataPath ? selection.dataset.dataset : null;
  const span = artifact ? artifactSpan(artifact) : null;

  const download = async (result: AnalysisResult, profileId: string) => {
    if (downloading) return false;
    setDownloading(profileId);
    setDownloadError('');
    try {
      const blob = await ws.cloud.results.impedanceExport(result.runId, profileId);
      saveBlob(fileNames.impedanceExport(resultFileBase(result), profileId), blob);
      return true;
    } catch (e) {
      setDownloadError(errorText(e));
      return false;
    } finally {
      setDownloading(null);
    }
  };

  const photos: CardPhotoAccess = {
    measurementOf,
    previewOf: (row) => {
      const path = row?.photos?.[0]?.filePath;
      return path ? (ws.photoPreviews[path] ?? null) : null;
    },
    canUpload: true,
    uploading: ws.uploadPending,
    upload: (file, id) => void actions.uploadPhoto(file, id),
  };
  const names = Object.fromEntries(compared.map((r) => [r.runId, seriesNameOf(measurementOf(r))]));

  return (
    <div className="results-panel" data-testid="results-panel">
      <header className="results-heading">
        <h3>{compareMode ? texts.compareResults : texts.selectedResult}</h3>
        {!compareMode && ownResults.length > 0 && (
          <SingleRunPicker
            results={ownResults}
            shown={shown}
            comparedIds={ws.comparedRunIds}
            onSelect={actions.selectRun}
            onCompare={(r) => actions.toggleCompareRun(r, true)}
          />
        )}
      </header>
      {compareMode ? (
        <>
          <ComparedRuns measurementOf={measurementOf} />
          <ComparisonCards results={compared} photos={photos} />
          <ComparisonCharts results={compared} names={names} theme={theme} view={view} onMode={setMode} onScale={setScale} />
        </>
      ) : shown && artifact ? (
        <div className="result-single">
          <ResultDetail
            result={shown}
            artifact={artifact}
            measurement={measurementOf(shown) ?? measurement}
            theme={theme}
            showReference={showReference}
            view={view}
            onMode={setMode}
            onScale={setScale}
            snr={snrBands(dataset, span)}
            provenance={provenanceLine(dataset)}
            titleBlock={figureTitleBlock(shown, measurementOf(shown) ?? measurement, resultFigures(artifact), dataset)}
            impedanceExport={{
              loading: profiles.isLoading,
              error: profiles.error ? errorText(profiles.error) : '',
              profiles: asProfiles(profiles.data),
              downloading,
              downloadError,
              download: (id) => download(shown, id),
            }}
          />
          <SidebarFold mobile={mobile}>
            <ResultSidebar
              figures={resultFigures(artifact)}
              rt={reverberationTime(dataset, span)}
              rtMissing={missingDecayReason(dataset)}
              drr={drrMean(dataset)}
              provenance={provenanceLine(dataset)}
              photo={(() => {
                const preview = photos.previewOf(measurement ?? undefined);
                return preview ? { src: preview, title: measurement?.title ?? '' } : null;
              })()}
              canUpload={!!measurement && measurement.id > 0}
              uploading={ws.uploadPending}
              onUpload={(file) => measurement && void actions.uploadPhoto(file, measurement.id)}
            />
          </SidebarFold>
        </div>
      ) : (
        <EmptyState testId="results-empty" title={texts.emptyTitle} hint={texts.emptyHint} />
      )}
      {ws.isExperimentUser && measurement && measurement.id > 0 && (
        <ExperimentPanel measurement={measurement} theme={theme} view={view} onMode={setMode} onScale={setScale} />
      )}
      {ws.comparedRunIds.length > 0 && <CompareSelectionDock count={ws.comparedRunIds.length} onClear={actions.clearComparison} />}
    </div>
  );
}

function SidebarFold({ mobile, children }: { mobile: boolean; children: ReactNode }) {
  if (!mobile) return <>{children}</>;
  return (
    <details className="result-details" data-testid="result-details">
      <summary>{texts.resultDetails}</summary>
      {children}
    </details>
  );
}

function SingleRunPicker(props: {
  results: AnalysisResult[];
  shown: AnalysisResult | null;
  comparedIds: string[];
  onSelect: (r: AnalysisResult) => void;
  onCompare: (r: AnalysisResult) => void;
}) {
  const current = props.results.find((r) => r.runId === props.shown?.runId) ?? props.results[0];
  const compared = props.comparedIds.includes(current.runId);
  return (
    <div className="run-picker">
      <Field label={props.results.length > 1 ? texts.analysisRun : texts.currentRun}>
        {(control) => (
          <Select {...control} value={current.runId} onChange={(e) => props.onSelect(props.results.find((r) => r.runId === e.target.value)!)}>
            {props.results.map((r) => (
              <option key={r.runId} value={r.runId}>
                {runSummary(r)}
              </option>
            ))}
          </Select>
        )}
      </Field>
      <Button disabled={compared} onClick={() => props.onCompare(current)}>
        {compared ? texts.addedToCompare : texts.addRunToCompare}
      </Button>
    </div>
  );
}

function ComparedRuns({ measurementOf }: { measurementOf: (r: AnalysisResult) => WorkspaceRow | undefined }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const withResults = ws.rows.filter((row) => resultsFor(row, ws.results).length > 0);
  const [pickedRow, setPickedRow] = useState<number | null>(null);
  const row = withResults.find((r) => r.id === pickedRow) ?? withResults[0];
  const runs = resultsFor(row, ws.results);
  const [pickedRun, setPickedRun] = useState<string | null>(null);
  // The choice falls back to the first run whenever it is not among this measurement's.
  const run = runs.find((r) => r.runId === pickedRun) ?? runs[0];
  const isCompared = (id: string) => ws.comparedRunIds.includes(id);
  const mark = (r: AnalysisResult) => `${runSummary(r)}${isCompared(r.runId) ? texts.selectedMark : ''}`;
  return (
    <Card className="compared-runs" title={texts.comparedCalculations} headingLevel={4}>
      <p>{texts.comparedHint}</p>
      <div className="compared-add">
        <Field label={texts.measurement}>
          {(control) => (
            <Select {...control} value={row?.id ?? ''} onChange={(e) => setPickedRow(Number(e.target.value))}>
              {withResults.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.title}
                </option>
              ))}
            </Select>
          )}
        </Field>
        <Field label={texts.calculation}>
          {(control) => (
            <Select {...control} value={run?.runId ?? ''} onChange={(e) => setPickedRun(e.target.value)}>
              {runs.map((r) => (
                <option key={r.runId} value={r.runId} disabled={isCompared(r.runId)}>
                  {mark(r)}
                </option>
              ))}
            </Select>
          )}
        </Field>
        <Button disabled={!run || isCompared(run.runId)} onClick={() => run && actions.toggleCompareRun(run, true)}>
          {run && isCompared(run.runId) ? texts.alreadyAdded : texts.addRun}
        </Button>
      </div>
      <ul>
        {ws.comparedResults.map((result) => {
          const owner = measurementOf(result);
          const siblings = resultsFor(owner, ws.results);
          return (
            <li key={result.runId} data-testid="compared-run">
              <span>
                {owner?.title || texts.result}
                {siblings.length > 1 ? ` ${texts.runs(siblings.length)}` : ''}
              </span>
              <Select
                value={result.runId}
                disabled={siblings.length <= 1}
                onChange={(e) => {
                  const next = siblings.find((r) => r.runId === e.target.value);
                  if (!next) return;
                  if (owner) actions.select(owner.id);
                  actions.swapCompareRun(result, next);
                }}
              >
                {siblings.map((r) => (
                  <option key={r.runId} value={r.runId} disabled={r.runId !== result.runId && isCompared(r.runId)}>
                    {r.runId !== result.runId ? mark(r) : runSummary(r)}
                  </option>
                ))}
              </Select>
              <Button variant="quiet" onClick={() => actions.toggleCompareRun(result, false)}>
                {texts.remove}
              </Button>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}
