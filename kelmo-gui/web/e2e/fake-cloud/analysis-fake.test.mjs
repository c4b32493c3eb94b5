// The fake service's analysis domain: job bodies, cancel and stop, queue places, missing analyses and
// clearing, preferences, silent job changes.

import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeCloud } from './server.mjs';

let fake;
beforeAll(async () => {
  fake = await startFakeCloud();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const call = async (path, { method = 'GET', token, body } = {}) => {
  const response = await fetch(`${fake.url}/api/v1/${path}`, {
    method,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, json: text ? JSON.parse(text) : null };
};
const login = async (username) =>
  (await call('auth/login', { method: 'POST', body: { username, password: `${username}-pass` } })).json.jwtToken;

const body = (change = {}) => ({
  jobName: 'a-125-4000Hz', computeServerId: 2, measurementId: null, frequencies: [100, 200],
  coordinates: [[[0, 0], [0, 0], [1, 1]]], pressures: [[[1, 2], [3, 4]]], surfaceVertices: [[0, 0, 0]],
  referenceImpedanceReal: null, referenceImpedanceImag: null, maxAttempts: 3, ...change,
});

describe('analysis jobs on the fake service', () => {
  it('creates a job with its node name and refuses lists that disagree or hold null', async () => {
    fake.setComputeServers([{ id: 2, name: 'mlserver-gpu', status: 'NORMAL' }]);
    const token = await login('operator');
    const created = await call('jobs', { method: 'POST', token, body: body() });
    expect(created.status).toBe(201);
    expect(created.json).toMatchObject({ status: 'PENDING', runMode: 'STANDARD', progress: 0, computeServerName: 'mlserver-gpu' });
    for (const change of [
      { pressures: [[[1], [3, 4]]] },
      { coordinates: [[[0, null], [0, 0], [1, 1]]] },
      { referenceImpedanceReal: [1] },
      { frequencies: [100, null] },
    ]) {
      expect((await call('jobs', { method: 'POST', token, body: body(change) })).status).toBe(400);
    }
  });

  it('cancels a waiting job at once and asks a running one to stop', async () => {
    fake.seed({ jobs: [{ id: 50, status: 'PENDING' }, { id: 51, status: 'RUNNING' }] });
    const token = await login('operator');
    expect((await call('jobs/50/cancel', { method: 'POST', token, body: {} })).json.status).toBe('CANCELLED');
    const stopping = (await call('jobs/51/cancel', { method: 'POST', token, body: {} })).json;
    expect([stopping.status, typeof stopping.cancelRequestedAt]).toEqual(['RUNNING', 'string']);
  });

  it('counts other users jobs in the queue place, per run mode and node', async () => {
    fake.seed({
      jobs: [
        { id: 60, status: 'PENDING', ownerUsername: 'admin', computeServerId: 1 },
        { id: 61, status: 'PENDING', ownerUsername: 'operator', computeServerId: 1 },
        { id: 62, status: 'PENDING', ownerUsername: 'operator', computeServerId: 2 },
        { id: 63, status: 'PENDING', ownerUsername: 'operator', computeServerId: 1, runMode: 'EXPERIMENT' },
      ],
    });
    const token = await login('operator');
    const summary = (await call('jobs/queue-summary?runMode=STANDARD&computeServerId=1', { token })).json;
    expect(summary).toMatchObject({ queuedCount: 2, runningCount: 0, userJobs: [{ jobId: 61, positionAhead: 1 }] });
  });

  it('queues the missing analyses, skips the analysed ones, and clears standard jobs with results', async () => {
    fake.seed({
      measurements: [
        { id: 70, title: 'A', ownerUsername: 'operator', sourceDataPath: 'operator/a.json' },
        { id: 71, title: 'B', ownerUsername: 'operator', sourceDataPath: 'operator/b.json' },
      ],
      jobs: [{ id: 72, status: 'SUCCEEDED', measurementId: 71 }],
      results: [{ jobId: 72, measurementId: 71 }],
    });
    const token = await login('operator');
    const run = (await call('measurements/run-missing-analyses', { method: 'POST', token, body: { computeServerId: 1, epochs: 10, learningRate: 0.01, freqMin: 125, freqMax: 4000 } })).json;
    expect([run.queuedCount, run.skippedCount, run.jobs.map((j) => j.measurementId)]).toEqual([1, 1, [70]]);
    const cleared = (await call('measurements/standard-analyses', { method: 'DELETE', token })).json;
    expect(cleared).toEqual({ deletedJobsCount: 2, deletedResultsCount: 1 });
  });

  it('answers the full preferences record and changes a job silently when asked', async () => {
    const token = await login('viewer');
    expect((await call('preferences', { token })).json).toEqual({ trainingEpochs: 2500, validationEpochs: 1000, learningRate: 0.001, showReference: false });
    fake.seed({ jobs: [{ id: 80, status: 'RUNNING', ownerUsername: 'viewer' }] });
    expect(fake.setJob({ id: 80, progress: 40, silent: true })).toMatchObject({ progress: 40, version: 1 });
    expect((await call('compute-servers', { token })).status).toBe(403);
  });
});
