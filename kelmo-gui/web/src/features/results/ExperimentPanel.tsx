// Experiment runs of one measurement: the latest result of each profile and version, manual runs of
// profiles, and a comparison of the chosen profiles' results.

import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import type { Theme } from '../../ui/theme';
import { Button } from '../../ui/Button';
import { Card, EmptyState, Toolbar } from '../../ui/Card';
import { Checkbox } from '../../ui/Choice';
import { statusChip } from '../../ui/jobDisplay';
import { JobProgressMeter } from '../../ui/JobProgressMeter';
import { StatusChip } from '../../ui/StatusDot';
import { queryOptions } from '../../workspace/queries';
import { resultsFor } from '../../workspace/resultMatch';
import type { WorkspaceRow } from '../../workspace/types';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../../workspace/WorkspaceProvider';
import { parseArtifact } from './artifact';
import type { AxisScale, BandMode } from './bands';
import { ComparisonCharts } from './ComparisonCharts';
import {
  activeExperimentJobs,
  experimentGroups,
  experimentJobLine,
  keepChosen,
  runProfiles,
  shownExperimentJob,
  type ExperimentJob,
  type ExperimentProfile,
} from './experiments';
import { resultFigures, unratedNote } from './figures';
import { formatRunTime, resultLabel } from './labels';
import type { PlotView } from './PlotViewControls';
import { gradeStyle } from './rating';
import { texts } from './texts';

export interface ExperimentPanelProps {
  measurement: WorkspaceRow;
  theme: Theme;
  view: PlotView;
  onMode: (mode: BandMode) => void;
  onScale: (scale: AxisScale) => void;
}

export function ExperimentPanel({ measurement, theme, view, onMode, onScale }: ExperimentPanelProps) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const profilesQuery = useQuery(queryOptions.experimentProfiles(ws.cloud, selection.view));
  const profiles = useMemo(() => runProfiles((profilesQuery.data as ExperimentProfile[] | undefined) ?? []), [profilesQuery.data]);
  const globalDefault = profiles.find((p) => p.isGlobalDefault) ?? null;
  const experimentResults = useMemo(
    () => resultsFor(measurement, ws.results).filter((r) => r.runMode === 'EXPERIMENT'),
    [measurement, ws.results],
  );
  const groups = useMemo(() => experimentGroups(experimentResults, texts.experimentProfile), [experimentResults]);
  const newestIds = groups.map((g) => g.newest.runId);
  const profileIds = profiles.map((p) => p.id);

  const [chosenRuns, setChosenRuns] = useState<string[]>([]);
  const [chosenProfiles, setChosenProfiles] = useState<number[]>([]);
  const newestKey = newestIds.join(',');
  const profileKey = profileIds.join(',');
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the ids are new arrays each render; their joined key stands for them
  useEffect(() => setChosenRuns((c) => keepChosen(c, newestIds, newestIds)), [newestKey, measurement.id]);
  useEffect(
    () => setChosenProfiles((c) => keepChosen(c, profileIds, globalDefault ? [globalDefault.id] : [])),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the ids are new arrays each render, their joined key stands for them, and the default is one of the profiles
    [profileKey, measurement.id],
  );

  // The workspace queues the runs, merges the jobs it gets back and remembers them per measurement, so the
  // queue card follows the jobs of the last "Run …" press; its outcome is the workspace's notice.
  const activeJobs = activeExperimentJobs(ws.jobs as ExperimentJob[], measurement.id);
  // The job behind a card's newest result, when the workspace knows it.
  const newestJob = (jobId: number | null | undefined) =>
    jobId == null ? undefined : (ws.jobs as ExperimentJob[]).find((job) => job.id === jobId);
  const shownJob = shownExperimentJob(activeJobs, ws.experimentJobIds[measurement.id] ?? []);
  const queueing = ws.experimentsQueueingIds.includes(measurement.id);
  const queue = (ids: number[]) => {
    if (ids.length > 0) void actions.runExperiments(measurement.id, ids);
  };

  const chosenResults = groups.map((g) => g.newest).filter((r) => chosenRuns.includes(r.runId));
  const names = Object.fromEntries(chosenResults.map((r) => [r.runId, resultLabel(r)]));
  const toggle = <T,>(list: T[], item: T) => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);

  return (
    <Card className="experiment-panel" testId="experiment-panel" title={texts.experimentsHeading}>
      <p>{groups.length > 0 ? texts.experimentsHint : texts.noExperimentResults}</p>
      {(groups.length > 0 || profiles.length > 0) && (
        <div className="experiment-actions">
          {globalDefault && (
            <Button busy={queueing} busyLabel={texts.queueing} onClick={() => queue([globalDefault.id])}>
              {texts.runGlobalDefault}
            </Button>
          )}
          <Button variant="primary" busy={queueing} busyLabel={texts.queueing} disabled={chosenProfiles.length === 0} onClick={() => queue(chosenProfiles)}>
            {texts.runSelected}
          </Button>
          <Button onClick={() => setChosenRuns(newestIds)}>{texts.selectAllResultProfiles}</Button>
          <Button variant="quiet" onClick={() => setChosenRuns([])}>
            {texts.clear}
          </Button>
        </div>
      )}
      {shownJob && (
        <Card className="experiment-queue" testId="experiment-queue" title={texts.experimentQueue} headingLevel={4}>
          <p>{activeJobs.length === 1 ? texts.oneActive : texts.manyActive(activeJobs.length)}</p>
          <JobProgressMeter job={shownJob} compact />
          <p>{experimentJobLine(shownJob, texts.experimentProfile)}</p>
        </Card>
      )}
      {profiles.length > 0 && (
        <div className="experiment-profiles">
          <h4>{texts.runProfilesHeading}</h4>
          <p>{texts.runProfilesHint}</p>
          <Toolbar>
            <Button onClick={() => setChosenProfiles(profileIds)}>{texts.selectAllRunProfiles}</Button>
            <Button variant="quiet" onClick={() => setChosenProfiles([])}>
              {texts.clearRunProfiles}
            </Button>
          </Toolbar>
          {profiles.map((p) => (
            <Checkbox
              key={p.id}
              checked={chosenProfiles.includes(p.id)}
              onChecked={() => setChosenProfiles((c) => toggle(c, p.id))}
              label={
                <>
                  {p.name}{' '}
                  <small>
                    {p.isGlobalDefault ? texts.globalDefault : ''}
                    {p.scope ?? ''}
                    {p.configVersion != null ? ` · v${p.configVersion}` : ''}
                  </small>
                </>
              }
            />
          ))}
        </div>
      )}
      {groups.length > 0 ? (
        <div className="experiment-compare">
          <div className="experiment-cards">
            {groups.map((g) => {
              const artifact = parseArtifact(g.newest.artifactJson);
              const figures = artifact ? resultFigures(artifact) : null;
              const on = chosenRuns.includes(g.newest.runId);
              const job = newestJob(g.newest.jobId);
              return (
                <Button
                  key={g.key}
                  className={`experiment-card${on ? ' is-active' : ''}`}
                  aria-pressed={on}
                  data-testid="experiment-card"
                  onClick={() => setChosenRuns((c) => toggle(c, g.newest.runId))}
                >
                  <strong>{g.name}</strong>
                  <span>{g.version != null ? texts.version(g.version) : texts.unversioned}</span>
                  {figures && <span className={`pill ${gradeStyle(figures.rating.grade)}`}>{texts.classPill(figures.rating.grade)}</span>}
                  <span>{formatRunTime(g.newest.generatedAt)}</span>
                  <span>{texts.runCount(g.runs)}</span>
                  {job && <StatusChip status={job.status} text={statusChip(job)} />}
                  <span>{texts.runOf(g.newest.runId)}</span>
                  {figures && (
                    <span data-testid="experiment-alpha-w">
                      {texts.weightedValue(figures.unrated ? texts.alphaWMissing : figures.rating.alphaW.toFixed(2))}
                    </span>
                  )}
                  {figures?.unrated && (
                    <span className="card-note" data-testid="experiment-alpha-w-note">
                      {unratedNote(figures.unrated)}
                    </span>
                  )}
                </Button>
              );
            })}
          </div>
          {chosenResults.length > 0 ? (
            <ComparisonCharts results={chosenResults} names={names} theme={theme} view={view} onMode={onMode} onScale={onScale} />
          ) : (
            <EmptyState title={texts.selectExperiments} hint={texts.selectExperimentsHint} />
          )}
        </div>
      ) : (
        <EmptyState title={texts.noExperimentRuns} hint={texts.noExperimentRunsHint} />
      )}
    </Card>
  );
}
