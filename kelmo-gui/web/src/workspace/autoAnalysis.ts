// The choices of automatic analysis after a measurement: which project the new pool entries go to, and
// which uploaded measurements get their standard analysis started.

import { isWaitingStandardOrUnmarked } from './jobMerge';
import type { AnalysisJob, CloudProject } from './types';

export interface ProjectChoice {
  project: CloudProject | null;
  // The stored id names no active project of a list that was read: it is to be removed.
  clearStored: boolean;
}

// The stored project while it exists and is not archived. Whether it exists is only known from a list that
// was read: while the list loads or after a failed read the stored id stays.
export function autoAnalysisProject(stored: string | null, projects: CloudProject[] | undefined, listRead: boolean): ProjectChoice {
  const id = stored !== null && /^\d+$/.test(stored) ? Number(stored) : null;
  if (id === null || id <= 0) return { project: null, clearStored: false };
  const project = projects?.find((p) => p.id === id && !p.archivedAt) ?? null;
  return { project, clearStored: project === null && listRead };
}

// The names from the root project down to `project`, joined by " / ".
export function projectPath(project: CloudProject, projects: CloudProject[]): string {
  const names: string[] = [];
  const seen = new Set<number>();
  let at: CloudProject | undefined = project;
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    names.unshift(at.name);
    const parentId: number | null | undefined = at.parentProjectId;
    at = projects.find((p) => p.id === parentId);
  }
  return names.join(' / ');
}

// An uploaded measurement is started automatically unless it is no cloud record, already has a result, or
// already waits or runs as a standard job (an absent run mode counts as standard).
export function startsAutomatically(measurementId: number, hasResult: boolean, jobs: AnalysisJob[]): boolean {
  if (measurementId <= 0 || hasResult) return false;
  return !jobs.some((job) => job.measurementId === measurementId && isWaitingStandardOrUnmarked(job));
}
