import { describe, expect, it } from 'vitest';
import { activeExperimentJobs, experimentGroups, experimentJobLine, keepChosen, runProfiles, shownExperimentJob } from './experiments';

describe('experiment groups and profiles', () => {
  it('groups by profile and version, keeps the newest and counts runs, sorted by name', () => {
    const r = (runId: string, id: number | null, name: string, version: number | null, at: string) => ({
      runId, runMode: 'EXPERIMENT', experimentProfileId: id, experimentProfileName: name, experimentProfileVersion: version, generatedAt: at,
    });
    const groups = experimentGroups(
      [r('a', 1, 'Night', 0, '2026-05-01T10:00:00Z'), r('b', 1, 'Night', 0, '2026-05-02T10:00:00Z'), r('c', 1, 'Night', null, '2026-05-01T10:00:00Z'), r('d', null, '  ', 2, '2026-05-01T10:00:00Z')],
      'Experiment profile',
    );
    expect(groups.map((g) => [g.name, g.version, g.newest.runId, g.runs])).toEqual([
      ['Experiment profile', 2, 'd', 1],
      ['Night', 0, 'b', 2],
      ['Night', null, 'c', 1],
    ]);
  });

  it('run profiles: not archived, global default or custom; the default first, then by name', () => {
    const profiles = [
      { id: 1, name: 'Zed', scope: 'CUSTOM' },
      { id: 2, name: 'Built', scope: 'BUILTIN' },
      { id: 3, name: 'Old', scope: 'CUSTOM', archivedAt: '2026-01-01T00:00:00Z' },
      { id: 4, name: 'Alpha', scope: 'CUSTOM' },
      { id: 5, name: 'Mid', scope: 'BUILTIN', isGlobalDefault: true },
    ];
    expect(runProfiles(profiles).map((p) => p.id)).toEqual([5, 4, 1]);
  });

  it.each([
    [[1, 2], [2, 3], [9], [2]],
    [[1], [2, 3], [9], [9]],
    [[], [2], [], []],
  ])('chosen %j offered %j falls back to %j', (chosen, offered, fallback, expected) => {
    expect(keepChosen(chosen, offered, fallback)).toEqual(expected);
  });
});

describe('experiment queue', () => {
  const job = (id: number, status: string, updatedAt: string, extra = {}) => ({ id, status, runMode: 'EXPERIMENT', measurementId: 1, updatedAt, ...extra });
  const jobs = [
    job(1, 'PENDING', '2026-05-16T10:00:00Z'),
    job(2, 'RUNNING', '2026-05-16T08:00:00Z'),
    job(3, 'PENDING', '2026-05-16T11:00:00Z'),
    job(4, 'SUCCEEDED', '2026-05-16T12:00:00Z'),
    job(5, 'RUNNING', '2026-05-16T12:00:00Z', { runMode: 'STANDARD' }),
    job(6, 'RUNNING', '2026-05-16T12:00:00Z', { measurementId: 2 }),
  ];
  it('active experiment jobs of the measurement: running first, then the newest change', () => {
    const active = activeExperimentJobs(jobs, 1);
    expect(active.map((j) => j.id)).toEqual([2, 3, 1]);
    expect(shownExperimentJob(active, [1, 9])?.id).toBe(1);
    expect(shownExperimentJob(active, [])?.id).toBe(2);
  });

  it.each([
    [{ experimentProfileName: 'Night', computeServerName: 'gpu-1', statusInfo: 'Epoch 5/10' }, 'Night on gpu-1 · Epoch 5/10'],
    [{ experimentProfileName: ' ' }, 'Experiment profile'],
  ])('the line of %j', (extra, line) => {
    expect(experimentJobLine(job(1, 'RUNNING', '', extra), 'Experiment profile')).toBe(line);
  });
});
