// The fake service's preferences, experiment profiles, trash times and administration rules.

import { createHash } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeCloud } from './server.mjs';

let fake;
beforeAll(async () => {
  fake = await startFakeCloud();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const call = async (path, { method = 'GET', token, body, form } = {}) => {
  const headers = { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body ? { 'Content-Type': 'application/json' } : {}) };
  const response = await fetch(`${fake.url}/api/v1/${path}`, { method, headers, body: form ?? (body ? JSON.stringify(body) : undefined) });
  const text = await response.text();
  return { status: response.status, json: text ? JSON.parse(text) : null };
};
const login = async (username) =>
  (await call('auth/login', { method: 'POST', body: { username, password: `${username}-pass` } })).json.jwtToken;

describe('preferences', () => {
  it('answers the full default record until the user saves, then the saved one', async () => {
    const token = await login('operator');
    expect((await call('preferences', { token })).json).toEqual({ trainingEpochs: 2500, validationEpochs: 1000, learningRate: 0.001, showReference: false });
    const saved = { trainingEpochs: 0, validationEpochs: 1000, learningRate: 0.002, showReference: true };
    await call('preferences', { method: 'PUT', token, body: saved });
    expect((await call('preferences', { token })).json).toEqual(saved);
  });
});

describe('experiment profiles', () => {
  it('seeds a BUILTIN global default, another BUILTIN, a CUSTOM and an archived CUSTOM', async () => {
    const list = (await call('experiment-profiles', { token: await login('operator') })).json;
    expect(list.map((p) => [p.scope, p.isGlobalDefault, Boolean(p.archivedAt)])).toEqual([
      ['BUILTIN', true, false],
      ['BUILTIN', false, false],
      ['CUSTOM', false, false],
      ['CUSTOM', false, true],
    ]);
    expect(JSON.parse(list[0].configJson)).toMatchObject({ optimizer: { type: 'adam' }, training: { targetFrequencyCount: 200, freqMin: 125, freqMax: 4000 } });
  });

  it('refuses by role: USER everything, OPERATOR built-in saves and the global default', async () => {
    fake.addUser({ username: 'boss', userRole: 'MANAGER' });
    const [viewer, operator, boss] = [await login('viewer'), await login('operator'), await login('boss')];
    const cases = [
      [viewer, 'GET', 'experiment-profiles', undefined, 403],
      [viewer, 'POST', 'experiment-profiles/103/copy', {}, 403],
      [operator, 'PUT', 'experiment-profiles/101', { name: 'X', configJson: '{}' }, 403],
      [operator, 'PATCH', 'experiment-profiles/103/global-default', undefined, 403],
      [operator, 'PUT', 'experiment-profiles/103', { name: 'Night', configJson: 'not json' }, 200],
      [boss, 'PUT', 'experiment-profiles/101', { name: 'Global default', configJson: '{}' }, 200],
      [boss, 'PATCH', 'experiment-profiles/101/archive', undefined, 409],
      [boss, 'PATCH', 'experiment-profiles/103/global-default', undefined, 200],
    ];
    for (const [token, method, path, body, status] of cases) expect((await call(path, { method, token, body })).status, `${method} ${path}`).toBe(status);
  });

  it('copies under the given name or "Copy of <name>", and a save raises the version', async () => {
    const token = await login('operator');
    expect((await call('experiment-profiles/103/copy', { method: 'POST', token, body: { name: 'Mine' } })).json).toMatchObject({ name: 'Mine', scope: 'CUSTOM' });
    expect((await call('experiment-profiles/101/copy', { method: 'POST', token, body: {} })).json).toMatchObject({ name: 'Copy of Global default', isGlobalDefault: false });
    expect((await call('experiment-profiles/103', { method: 'PUT', token, body: { name: 'N', configJson: '{}' } })).json.configVersion).toBe(2);
  });
});

describe('trash', () => {
  it('stamps the deletion and a purge 30 days later, carries the project name, and restore clears both', async () => {
    const { projectIds } = fake.seed({ projects: [{ name: 'Hall', ownerUsername: 'operator' }] });
    fake.seed({ measurements: [{ id: 900, title: 'Panel', ownerUsername: 'operator', projectId: projectIds.Hall }] });
    const token = await login('operator');
    const trashed = (await call('measurements/900', { method: 'DELETE', token })).json;
    expect(trashed).toMatchObject({ state: 'TRASHED', projectName: 'Hall', deletedAt: expect.stringMatching(/^2026-05-16T09:/) });
    expect(Date.parse(trashed.purgeAfter) - Date.parse(trashed.deletedAt)).toBe(30 * 86_400_000);
    expect((await call('measurements?state=TRASHED', { token })).json.map((m) => m.id)).toEqual([900]);
    expect((await call('measurements/900/restore', { method: 'POST', token })).json).toMatchObject({ state: 'ACTIVE', deletedAt: null, purgeAfter: null });
  });
});

describe('administration', () => {
  const upload = async (token, serial, version, text, extra = {}) => {
    const form = new FormData();
    form.append('file', new Blob([text], { type: 'application/json' }), 'cal.json');
    form.append('calibrationVersion', version);
    for (const [k, v] of Object.entries(extra)) form.append(k, v);
    return call(`admin/devices/${serial}/calibrations`, { method: 'POST', token, form });
  };

  it('registers devices by upload, searches them case-blind and lists versions by the active one', async () => {
    const token = await login('admin');
    const first = (await upload(token, 'MIC-1', 'v1', '{"a":1}', { activate: 'true', deviceModel: 'KELMO Mic', ownerUsername: 'ana' })).json;
    expect(first).toMatchObject({ serialNumber: 'MIC-1', calibrationVersion: 'v1', status: 'AVAILABLE', checksum: createHash('sha256').update('{"a":1}').digest('hex') });
    await upload(token, 'MIC-1', 'v2', '{}', { activate: 'false' });
    await upload(token, 'ARRAY-9', '2026-05-16', '{}', { activate: 'true' });
    const search = async (q) => (await call(`admin/devices?query=${encodeURIComponent(q)}&limit=50`, { token })).json.map((d) => d.serialNumber);
    expect(await search('mic-1')).toEqual(['MIC-1']);
    expect(await search('kelmo mic')).toEqual(['MIC-1']);
    expect(await search('ANA')).toEqual(['MIC-1']);
    expect(await search('2026-05')).toEqual(['ARRAY-9']);
    expect(await search('nothing')).toEqual([]);
    const v2 = (await call('admin/devices/MIC-1/calibrations', { token })).json.find((c) => c.calibrationVersion === 'v2');
    expect(v2.status).toBe('INACTIVE');
    await call(`admin/devices/MIC-1/calibrations/${v2.calibrationId}/activate`, { method: 'PATCH', token });
    const statuses = (await call('admin/devices/MIC-1/calibrations', { token })).json.map((c) => [c.calibrationVersion, c.status]);
    expect(statuses).toEqual([['v1', 'INACTIVE'], ['v2', 'AVAILABLE']]);
    expect((await call('admin/devices?query=MIC-1', { token })).json[0].activeCalibrationVersion).toBe('v2');
  });

  it('generates a blank e-mail and refuses unknown roles, deleting an ADMIN and oneself', async () => {
    const token = await login('admin');
    const created = await call('admin/users', { method: 'POST', token, body: { username: 'new', password: 'pw', email: '', userRole: 'USER', userMembership: 'PLUS' } });
    expect(created.json.email).toBe('new@users.kelmo.test');
    fake.addUser({ username: 'root', userRole: 'ADMIN' });
    const users = (await call('admin/users', { token })).json;
    const id = (name) => users.find((u) => u.username === name).id;
    const cases = [
      ['POST', 'admin/users', { username: 'x', password: 'pw', userRole: 'OWNER', userMembership: 'BASIC' }, 400],
      ['PATCH', `admin/users/${id('new')}`, { email: 'a@b', userMembership: 'GOLD', userRole: 'USER' }, 400],
      ['DELETE', `admin/users/${id('root')}?confirm=true`, undefined, 403],
      ['DELETE', `admin/users/${id('admin')}?confirm=true`, undefined, 403],
      ['DELETE', `admin/users/${id('new')}?confirm=true`, undefined, 204],
    ];
    for (const [method, path, body, status] of cases) expect((await call(path, { method, token, body })).status, `${method} ${path}`).toBe(status);
  });
});
