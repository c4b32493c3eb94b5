// The fake service's records as its routes find, make and show them: projects, measurements, files, jobs
// and their results. Plain functions over the state of state.mjs.

import * as rights from './projects.mjs';
import { numberOrNull } from './http.mjs';
import * as world from './state.mjs';

export const findProject = (state, id) => state.projects.find((p) => p.id === id);

export const findMeasurement = (state, id, user) =>
  state.measurements.find((m) => m.id === id && rights.seesMeasurement(state, m, user));

export const measurementView = (state, m) => ({
  ...m,
  projectName: findProject(state, m.projectId)?.name ?? m.projectName ?? null,
  photos: m.photos ?? [],
});

export function addMeasurement(state, user, fields) {
  const m = {
    ...fields,
    id: fields.id ?? world.takeId(state),
    title: fields.title ?? 'Untitled measurement',
    projectId: numberOrNull(fields.projectId),
    state: 'ACTIVE',
    ownerUsername: user.username,
    createdAt: world.nowIso(state),
  };
  state.measurements.push(m);
  return m;
}

// A file as it is listed: without its bytes.
export function fileRecord(file) {
  const { bytes: _bytes, ...record } = file;
  return { ...record, modifiedAt: file.modifiedAt ?? file.createdAt };
}

export const findJob = (state, id, user) =>
  state.jobs.find((j) => j.id === id && (user.userRole === 'ADMIN' || j.ownerUsername === user.username));

export function newJob(state, ownerUsername, fields) {
  // One reading of the clock for both stamps: two could fall on either side of a millisecond.
  const at = world.nowIso(state);
  return {
    runMode: 'STANDARD', progress: 0, measurementId: null, ...fields,
    id: fields.id ?? world.takeId(state), status: fields.status ?? 'PENDING', version: fields.version ?? 0,
    ownerUsername, createdAt: fields.createdAt ?? at, updatedAt: fields.updatedAt ?? at,
  };
}

export const resultOf = (state, job, fields = {}) => ({
  runId: `run-${job.id}`, jobId: job.id, measurementId: job.measurementId ?? null, runMode: job.runMode ?? 'STANDARD',
  dataFile: job.dataFileName ?? null, generatedAt: world.nowIso(state), ownerUsername: job.ownerUsername,
  artifactJson: '{}', ...fields,
});

// A change raises the job's version; a job that has succeeded gets its result.
export function changeJob(state, job, fields) {
  Object.assign(job, fields, { version: (job.version ?? 0) + 1, updatedAt: world.nowIso(state) });
  if (job.status === 'SUCCEEDED' && !state.results.some((r) => r.jobId === job.id)) state.results.push(resultOf(state, job));
  return job;
}
