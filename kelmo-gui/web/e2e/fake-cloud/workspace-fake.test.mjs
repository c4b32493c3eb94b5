// The fake service's workspace: project rights, sharing, measurement edits, jobs and held answers.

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

function seedShared() {
  const { projectIds } = fake.seed({
    projects: [
      { name: 'Office', ownerUsername: 'operator' },
      { name: 'Wing', ownerUsername: 'operator' },
    ],
  });
  fake.seed({
    projects: [{ name: 'Lobby', ownerUsername: 'operator', parentProjectId: projectIds.Wing }],
    members: [{ projectId: projectIds.Office, username: 'viewer', role: 'VIEWER' }],
    measurements: [{ title: 'Panel', ownerUsername: 'operator', projectId: projectIds.Office }],
  });
  return projectIds;
}

describe('projects and rights', () => {
  it('a member sees the shared project with its role and its measurements, but may not change them', async () => {
    const ids = seedShared();
    const viewer = await login('viewer');
    const projects = (await call('projects', { token: viewer })).json;
    expect(projects).toEqual([
      expect.objectContaining({ name: 'Office', myProjectRole: 'VIEWER', shared: true, ownerUsername: 'operator', measurementCount: 1 }),
    ]);
    const [panel] = (await call('measurements', { token: viewer })).json;
    expect(panel).toMatchObject({ title: 'Panel', projectName: 'Office' });
    expect((await call(`projects/${ids.Office}/archive`, { method: 'PATCH', token: viewer })).status).toBe(403);
    const move = { updates: [{ id: panel.id, clearProject: true }] };
    expect((await call('measurements/bulk', { method: 'PATCH', token: viewer, body: move })).status).toBe(403);
  });

  it('refuses deleting a project with measurements or children, and cycles of parents', async () => {
    const ids = seedShared();
    const owner = await login('operator');
    expect((await call(`projects/${ids.Office}`, { method: 'DELETE', token: owner })).status).toBe(409);
    expect((await call(`projects/${ids.Wing}`, { method: 'DELETE', token: owner })).status).toBe(409);
    const lobby = (await call('projects', { token: owner })).json.find((p) => p.name === 'Lobby');
    const cycle = await call(`projects/${ids.Wing}/parent`, { method: 'PATCH', token: owner, body: { parentProjectId: lobby.id } });
    expect(cycle.status).toBe(400);
    expect((await call(`projects/${lobby.id}`, { method: 'DELETE', token: owner })).status).toBe(204);
  });

  it('members are added, changed and removed by a manager only', async () => {
    const ids = seedShared();
    const owner = await login('operator');
    const added = await call(`projects/${ids.Wing}/members`, { method: 'POST', token: owner, body: { username: 'admin', role: 'MANAGER' } });
    expect(added.json).toMatchObject({ username: 'admin', role: 'MANAGER', email: 'admin@kelmo.test' });
    const admin = await login('admin');
    const viewer = await login('viewer');
    expect((await call(`projects/${ids.Office}/members`, { method: 'POST', token: viewer, body: { username: 'admin', role: 'VIEWER' } })).status).toBe(403);
    expect((await call(`projects/${ids.Wing}/members/${added.json.userId}`, { method: 'PATCH', token: admin, body: { role: 'VIEWER' } })).json.role).toBe('VIEWER');
    expect((await call(`projects/${ids.Wing}/members/${added.json.userId}`, { method: 'DELETE', token: owner })).status).toBe(204);
    expect((await call(`projects/${ids.Wing}/members`, { token: owner })).json).toEqual([]);
  });
});

describe('measurement records', () => {
  it('a metadata edit sets and clears fields, keeps the project, and photos attach and detach', async () => {
    const ids = seedShared();
    const owner = await login('operator');
    const [panel] = (await call('measurements', { token: owner })).json;
    const edit = { title: 'Panel B', projectId: null, sourceDataPath: null, clearSourceDataPath: true, measuredAt: null, clearMeasuredAt: true };
    const saved = (await call(`measurements/${panel.id}/metadata`, { method: 'PATCH', token: owner, body: edit })).json;
    expect(saved).toMatchObject({ title: 'Panel B', projectId: ids.Office, sourceDataPath: null });
    const photo = encodeURIComponent('photos/a b&c.jpg');
    await call(`measurements/${panel.id}/photos`, { method: 'POST', token: owner, body: { filePath: 'photos/a b&c.jpg', sortOrder: 0 } });
    const detached = (await call(`measurements/${panel.id}/photos?filePath=${photo}`, { method: 'DELETE', token: owner })).json;
    expect(detached.photos).toEqual([]);
  });
});

describe('jobs and held answers', () => {
  it('set-job raises the version and a SUCCEEDED job gains a result', async () => {
    fake.seed({ jobs: [{ id: 500, ownerUsername: 'operator', status: 'RUNNING', measurementId: 9 }] });
    const owner = await login('operator');
    fake.setJob({ id: 500, status: 'SUCCEEDED', progress: 100 });
    expect((await call('jobs/500', { token: owner })).json).toMatchObject({ version: 1, status: 'SUCCEEDED', runMode: 'STANDARD' });
    const [result] = (await call('results?mode=STANDARD&measurementId=9', { token: owner })).json;
    expect(result).toMatchObject({ jobId: 500, runId: 'run-500' });
    expect((await call('results/run-500', { token: owner })).status).toBe(200);
    expect((await call('jobs/queue-summary?runMode=STANDARD', { token: owner })).json).toMatchObject({ runningCount: 0, queuedCount: 0, userJobs: [] });
  });

  it('a held route answers in the order it is released', async () => {
    const owner = await login('operator');
    fake.hold({ path: '/api/v1/users/me' });
    const order = [];
    const first = call('users/me', { token: owner }).then(() => order.push('first'));
    const second = call('users/me', { token: owner }).then(() => order.push('second'));
    while (fake.held({ path: '/api/v1/users/me' }).waiting < 2) await new Promise((resolve) => setTimeout(resolve, 10));
    fake.release({ path: '/api/v1/users/me', which: 'last' });
    await second;
    fake.release({ path: '/api/v1/users/me' });
    await first;
    expect(order).toEqual(['second', 'first']);
  });
});
