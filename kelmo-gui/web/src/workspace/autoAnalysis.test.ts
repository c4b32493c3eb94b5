import { describe, expect, it } from 'vitest';
import { autoAnalysisProject, projectPath, startsAutomatically } from './autoAnalysis';
import type { AnalysisJob, CloudProject } from './types';

const projects: CloudProject[] = [
  { id: 1, name: 'Site' },
  { id: 2, name: 'Hall', parentProjectId: 1 },
  { id: 3, name: 'Old', archivedAt: '2026-01-01T00:00:00Z' },
];

describe('automatic analysis', () => {
  it.each([
    ['an active project is used', '2', projects, true, 2, false],
    ['an archived project is cleared', '3', projects, true, null, true],
    ['a missing project is cleared against a read list', '9', projects, true, null, true],
    ['nothing is cleared while the list loads', '9', undefined, false, null, false],
    ['nothing is cleared after a failed read', '9', projects, false, null, false],
    ['text that is no positive id is no choice', 'x', projects, true, null, false],
    ['no stored id is no choice', null, projects, true, null, false],
  ])('%s', (_what, stored, list, read, projectId, clearStored) => {
    const choice = autoAnalysisProject(stored, list, read);
    expect([choice.project?.id ?? null, choice.clearStored]).toEqual([projectId, clearStored]);
  });

  it('names the project path from the root down', () => {
    expect(projectPath(projects[1]!, projects)).toBe('Site / Hall');
  });

  it.each([
    ['a cloud record without result or job', 5, false, [], true],
    ['a pool entry', -5, false, [], false],
    ['a record with a result', 5, true, [], false],
    ['a record with a waiting job without run mode', 5, false, [{ id: 1, status: 'PENDING', runMode: null, measurementId: 5 }], false],
    ['a record with only an experiment running', 5, false, [{ id: 1, status: 'RUNNING', runMode: 'EXPERIMENT', measurementId: 5 }], true],
  ])('starts %s: %s', (_what, id, hasResult, jobs, expected) => {
    expect(startsAutomatically(id, hasResult, jobs as AnalysisJob[])).toBe(expected);
  });
});
