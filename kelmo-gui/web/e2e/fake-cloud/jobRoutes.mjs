// The fake service's routes that read jobs and their event stream, experiment profiles and results:
// [method, path pattern, roles, handler(ctx)]. Creating, cancelling and queueing jobs are analysis.mjs's.

import { answer, failure, numberOrNull, signedIn } from './http.mjs';
import { findJob } from './records.mjs';
import * as resultRules from './results.mjs';
import * as settings from './settings.mjs';
import * as world from './state.mjs';

function profileRoute(ctx, action) {
  const outcome = settings.profileAction(ctx.state, world.nowIso(ctx.state), ctx.user, action, ctx.params.id, ctx.json);
  return outcome.body !== undefined ? answer(outcome.status, outcome.body) : failure(outcome.status, outcome.message, outcome.details);
}

const ownResult = (state, user, runId) => state.results.find((r) => r.ownerUsername === user.username && r.runId === String(runId));

export const jobRoutes = [
  ['GET', 'jobs', signedIn, ({ state, user, query }) =>
    answer(200, state.jobs.filter((j) => j.ownerUsername === user.username && (!query.get('status') || j.status === query.get('status'))))],
  ['GET', 'jobs/:id', signedIn, ({ state, user, params }) => {
    const job = findJob(state, params.id, user);
    return job ? answer(200, job) : failure(404, 'Job not found');
  }],
  // Answered by server.mjs as an open event stream.
  ['GET', 'jobs/events', signedIn, 'stream'],

  ['GET', 'experiment-profiles', settings.experimentRoles, ({ state }) => answer(200, settings.profilesOf(state, world.nowIso(state)).list)],
  ['POST', 'experiment-profiles/:id/copy', signedIn, (ctx) => profileRoute(ctx, 'copy')],
  ['PUT', 'experiment-profiles/:id', signedIn, (ctx) => profileRoute(ctx, 'save')],
  ['PATCH', 'experiment-profiles/:id/archive', signedIn, (ctx) => profileRoute(ctx, 'archive')],
  ['PATCH', 'experiment-profiles/:id/global-default', signedIn, (ctx) => profileRoute(ctx, 'global-default')],
  // Ahead of `results/:runId`, which would take its path too.
  ['GET', 'results/export-profiles', signedIn, ({ state, query }) =>
    answer(200, resultRules.exportProfiles(state, query.get('kind') ?? 'impedance'))],
  ['GET', 'results/:runId/exports/impedance', signedIn, ({ state, user, params, query }) => {
    const result = ownResult(state, user, params.runId);
    if (!result) return failure(404, 'Result not found');
    if (!resultRules.mayReadMode(user, result.runMode)) return failure(403, 'Access denied');
    const out = resultRules.impedanceExport(state, result, query.get('profile'));
    return out.status ? failure(out.status, out.message) : answer(200, out.bytes, { 'Content-Type': out.contentType });
  }],
  ['GET', 'results', signedIn, ({ state, user, query }) => {
    const mode = query.get('mode');
    if (!resultRules.mayReadMode(user, mode)) return failure(403, 'Access denied');
    const jobId = numberOrNull(query.get('jobId'));
    const measurementId = numberOrNull(query.get('measurementId'));
    return answer(200, state.results.filter((r) => r.ownerUsername === user.username
      && (!mode || r.runMode === mode) && (jobId === null || r.jobId === jobId)
      && (measurementId === null || r.measurementId === measurementId)));
  }],
  ['GET', 'results/:runId', signedIn, ({ state, user, params }) => {
    const result = ownResult(state, user, params.runId);
    if (result && !resultRules.mayReadMode(user, result.runMode)) return failure(403, 'Access denied');
    return result ? answer(200, result) : failure(404, 'Result not found');
  }],
];
