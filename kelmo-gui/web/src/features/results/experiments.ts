// Experiment results grouped by profile and version, the profiles offered for manual runs, and how chosen
// sets follow changing lists.

import type { DisplayedJob } from '../../ui/jobDisplay';
import { resultTime } from '../../workspace/resultMatch';
import type { AnalysisResult } from '../../workspace/types';

export interface ExperimentProfile {
  id: number;
  name: string;
  scope?: string | null;
  configVersion?: number | null;
  isGlobalDefault?: boolean;
  archivedAt?: string | null;
}

export interface ExperimentGroup {
  key: string;
  name: string;
  version: number | null;
  newest: AnalysisResult;
  runs: number;
}

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);

export function experimentGroups(results: readonly AnalysisResult[], fallbackName: string): ExperimentGroup[] {
  const groups = new Map<string, ExperimentGroup>();
  for (const r of results) {
    const profile = r.experimentProfileId != null ? `id:${r.experimentProfileId}` : `name:${r.experimentProfileName ?? ''}`;
    const key = `${profile}|${r.experimentProfileVersion ?? 'none'}`;
    const held = groups.get(key);
    if (!held) {
      groups.set(key, { key, name: r.experimentProfileName?.trim() || fallbackName, version: r.experimentProfileVersion ?? null, newest: r, runs: 1 });
      continue;
    }
    held.runs++;
    if (resultTime(r.generatedAt) > resultTime(held.newest.generatedAt)) held.newest = r;
  }
  return [...groups.values()].sort(byName);
}

export function runProfiles(profiles: readonly ExperimentProfile[]): ExperimentProfile[] {
  return profiles
    .filter((p) => !p.archivedAt && (p.isGlobalDefault || p.scope === 'CUSTOM'))
    .sort((a, b) => Number(!!b.isGlobalDefault) - Number(!!a.isGlobalDefault) || byName(a, b));
}

// A chosen set keeps what is still offered; when nothing remains it falls back.
export function keepChosen<T>(chosen: readonly T[], offered: readonly T[], fallback: readonly T[]): T[] {
  const kept = chosen.filter((c) => offered.includes(c));
  return kept.length > 0 ? kept : [...fallback];
}

// The queue card shows the job's progress with the same meter as the analysis tab's queue panel.
export type ExperimentJob = DisplayedJob;

const isActive = (status: string) => status === 'RUNNING' || status === 'PENDING';

// The measurement's active experiment jobs, RUNNING first, then the newest change first.
export function activeExperimentJobs(jobs: readonly ExperimentJob[], measurementId: number): ExperimentJob[] {
  const changed = (job: ExperimentJob) => resultTime(job.updatedAt ?? job.createdAt);
  return jobs
    .filter((j) => j.runMode === 'EXPERIMENT' && j.measurementId === measurementId && isActive(j.status))
    .sort((a, b) => Number(b.status === 'RUNNING') - Number(a.status === 'RUNNING') || changed(b) - changed(a) || 0);
}

// The job the queue card shows: the first of those queued by the last press, else the first.
export function shownExperimentJob(active: readonly ExperimentJob[], lastQueued: readonly number[]): ExperimentJob | null {
  return active.find((j) => lastQueued.includes(j.id)) ?? active[0] ?? null;
}

export function experimentJobLine(job: ExperimentJob, fallbackName: string): string {
  const name = job.experimentProfileName?.trim() || fallbackName;
  const node = job.computeServerName ? ` on ${job.computeServerName}` : '';
  const info = job.statusInfo ? ` · ${job.statusInfo}` : '';
  return `${name}${node}${info}`;
}
