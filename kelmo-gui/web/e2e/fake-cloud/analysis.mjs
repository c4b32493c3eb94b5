// The fake service's analysis domain: compute nodes (settable), job creation with the body checks of the
// service, cancel and stop, the queue summary per run mode and node with each user job's place, running
// and clearing the missing standard analyses, and experiment runs (over the profiles of settings.mjs).
// server.mjs puts these routes ahead of its own and hands over its helpers.

import { profilesOf } from './settings.mjs';

const defaultNodes = [{ id: 1, name: 'fake-node-1', status: 'NORMAL' }];
const waiting = (job) => job.status === 'PENDING' || job.status === 'RUNNING';
const isStandard = (runMode) => (runMode ?? 'STANDARD') === 'STANDARD';

// What the service refuses in a job body: lists that hold nulls or anything but numbers, or per-position
// lists that disagree with the frequency list in length. A body without the lists (a bare record) passes.
function bodyRefusal(json) {
  if (!json || typeof json !== 'object') return 'A job body is required.';
  const numbers = (list, length) =>
    Array.isArray(list) && (length === undefined || list.length === length) && list.every((v) => typeof v === 'number' && Number.isFinite(v));
  const present = (key) => json[key] !== undefined && json[key] !== null;
  if (!present('frequencies')) return null;
  if (!numbers(json.frequencies) || json.frequencies.length === 0) return 'frequencies must be a non-empty list of numbers.';
  const n = json.frequencies.length;
  if (present('coordinates') && !(Array.isArray(json.coordinates) && json.coordinates.every((c) => Array.isArray(c) && c.length === 3 && c.every((l) => numbers(l, n)))))
    return 'coordinates must hold three lists per position, one number per frequency.';
  if (present('pressures') && !(Array.isArray(json.pressures) && json.pressures.length === (json.coordinates ?? []).length
      && json.pressures.every((p) => Array.isArray(p) && p.length === 2 && p.every((l) => numbers(l, n)))))
    return 'pressures must hold a real and an imaginary list per position, one number per frequency.';
  if (present('surfaceVertices') && !(Array.isArray(json.surfaceVertices) && json.surfaceVertices.every((v) => numbers(v, 3))))
    return 'surfaceVertices must hold three numbers each.';
  for (const key of ['referenceImpedanceReal', 'referenceImpedanceImag']) {
    if (present(key) && !numbers(json[key], n)) return `${key} must hold one number per frequency.`;
  }
  return null;
}

export function analysisDomain({ state, answer, failure, numberOrNull, newJob, updateJob, findJob, resultOf, nowIso }) {
  const nodes = () => state().computeServers ?? defaultNodes;
  // One profile store with the settings routes: seeded on first use, replaced whole by the control.
  const profiles = () => profilesOf(state(), nowIso()).list;
  const nodeName = (id) => nodes().find((n) => n.id === id)?.name ?? null;

  const createJob = (user, fields) => {
    const job = newJob(user.username, { runMode: 'STANDARD', progress: 0, computeServerName: nodeName(fields.computeServerId), ...fields });
    state().jobs.push(job);
    updateJob(job, {});
    return job;
  };

  // The user's active jobs of one mode and node, each with the number of jobs (anybody's) queued before it.
  const queueSummary = (user, mode, server) => {
    const queue = state().jobs.filter(
      (j) => (!mode || (j.runMode ?? 'STANDARD') === mode) && (server === null || (j.computeServerId ?? null) === server),
    );
    const pendingInOrder = queue
      .filter((j) => j.status === 'PENDING')
      .sort((a, b) => Date.parse(a.createdAt) - Date.parse(b.createdAt) || a.id - b.id);
    return {
      runningCount: queue.filter((j) => j.status === 'RUNNING').length,
      queuedCount: pendingInOrder.length,
      userJobs: queue
        .filter((j) => j.ownerUsername === user.username && waiting(j))
        .map((j) => ({
          jobId: j.id,
          status: j.status,
          positionAhead: j.status === 'RUNNING' ? 0 : pendingInOrder.findIndex((p) => p.id === j.id),
        })),
    };
  };

  const ownMeasurements = (user) => state().measurements.filter((m) => m.ownerUsername === user.username && m.state === 'ACTIVE');

  const routes = [
    ['GET', 'compute-servers', ({ user }) => (user.userRole === 'ADMIN' ? answer(200, nodes()) : failure(403, 'Access denied'))],
    ['GET', 'compute-servers/available', () => answer(200, nodes())],
    ['POST', 'jobs', ({ user, json }) => {
      const refusal = bodyRefusal(json);
      if (refusal) return failure(400, 'Bad request', refusal);
      return answer(201, createJob(user, json));
    }],
    ['GET', 'jobs/queue-summary', ({ user, query }) =>
      answer(200, queueSummary(user, query.get('runMode'), numberOrNull(query.get('computeServerId'))))],
    // A waiting job is cancelled at once; a running one is asked to stop and settles later.
    ['POST', 'jobs/:id/cancel', ({ user, params, json }) => {
      const job = findJob(params.id, user);
      if (!job) return failure(404, 'Job not found');
      if (job.status === 'PENDING')
        return answer(200, updateJob(job, { status: 'CANCELLED', cancelReason: json?.reason ?? null, finishedAt: nowIso() }));
      if (job.status === 'RUNNING')
        return answer(200, updateJob(job, { cancelRequestedAt: nowIso(), cancelReason: json?.reason ?? null }));
      return failure(409, 'Conflict', 'The job has already finished.');
    }],
    ['POST', 'measurements/run-missing-analyses', ({ user, json }) => {
      if (typeof json?.computeServerId !== 'number') return failure(400, 'Bad request', 'computeServerId is required.');
      const jobs = [];
      let skipped = 0;
      for (const m of ownMeasurements(user)) {
        const analysed = state().results.some((r) => r.measurementId === m.id && isStandard(r.runMode))
          || state().jobs.some((j) => j.measurementId === m.id && waiting(j) && isStandard(j.runMode));
        if (analysed || !m.sourceDataPath) {
          skipped += 1;
          continue;
        }
        jobs.push(createJob(user, {
          jobName: `${m.title}-missing`, measurementId: m.id, computeServerId: json.computeServerId,
          epochs: json.epochs, learningRate: json.learningRate, freqMin: json.freqMin, freqMax: json.freqMax,
        }));
      }
      return answer(200, { jobs, queuedCount: jobs.length, skippedCount: skipped });
    }],
    ['DELETE', 'measurements/standard-analyses', ({ user }) => {
      const s = state();
      const mine = (r) => r.ownerUsername === user.username && isStandard(r.runMode);
      const jobsBefore = s.jobs.length;
      const resultsBefore = s.results.length;
      s.jobs = s.jobs.filter((j) => !mine(j));
      s.results = s.results.filter((r) => !mine(r));
      return answer(200, { deletedJobsCount: jobsBefore - s.jobs.length, deletedResultsCount: resultsBefore - s.results.length });
    }],
    ['POST', 'measurements/:id/experiment-runs', ({ user, params, json }) => {
      const m = state().measurements.find((x) => x.id === params.id && x.ownerUsername === user.username);
      if (!m) return failure(404, 'Measurement not found');
      const ids = Array.isArray(json?.profileIds) ? json.profileIds : [];
      const chosen = ids.map((id) => profiles().find((p) => p.id === id));
      if (chosen.some((p) => !p)) return failure(400, 'Bad request', 'Unknown experiment profile.');
      const runs = chosen.map((p) => createJob(user, {
        jobName: `${m.title}-${p.name}`, measurementId: m.id, runMode: 'EXPERIMENT', computeServerId: nodes()[0]?.id ?? null,
        experimentProfileId: p.id, experimentProfileName: p.name, experimentProfileVersion: p.configVersion ?? 1,
      }));
      return answer(200, runs);
    }],
  ];

  const controls = {
    // The node list the service offers: [{id, name, status}].
    setComputeServers(list) {
      state().computeServers = Array.isArray(list) ? list : (list?.servers ?? defaultNodes);
      return { computeServers: nodes() };
    },
    // Experiment profiles in the service's shape (a global default with `configJson` holding `training`).
    setExperimentProfiles(list) {
      const given = Array.isArray(list) ? list : (list?.profiles ?? []);
      const nextId = Math.max(profilesOf(state(), nowIso()).nextId, ...given.map((p) => Number(p.id) + 1 || 0));
      state().experimentProfiles = { nextId, list: given };
      return { experimentProfiles: profiles() };
    },
    // Removes a job as if deleted on the service (its reads then answer 404).
    deleteJob({ id }) {
      const before = state().jobs.length;
      state().jobs = state().jobs.filter((j) => j.id !== id);
      return { deleted: before - state().jobs.length };
    },
  };

  return { routes, controls, resultOf };
}
