import { createHash } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeCloud } from './server.mjs';

let fake;
beforeAll(async () => {
  fake = await startFakeCloud();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const call = (path, { method = 'GET', token, body, headers = {} } = {}) =>
  fetch(`${fake.url}${path}`, {
    method,
    headers: {
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined && !(body instanceof FormData) ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: body === undefined || body instanceof FormData ? body : JSON.stringify(body),
  });

async function login(username = 'operator', password = `${username}-pass`) {
  const response = await call('/api/v1/auth/login', { method: 'POST', body: { username, password } });
  expect(response.status).toBe(200);
  return (await response.json()).jwtToken;
}

async function desktopLogin(deviceId = 'device-1') {
  const response = await call('/api/v1/auth/desktop-login', {
    method: 'POST',
    body: { username: 'operator', password: 'operator-pass', deviceId, deviceName: 'KELMO desktop' },
  });
  expect(response.status).toBe(200);
  return response.json();
}

// Reads server-sent event blocks from a response until `count` blocks have arrived.
async function readBlocks(response, count) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  while (text.split('\n\n').length - 1 < count) {
    const { done, value } = await reader.read();
    if (done) break;
    text += decoder.decode(value, { stream: true });
  }
  return { blocks: text.split('\n\n').slice(0, count), reader };
}

describe('sessions', () => {
  it('a session token reads the user until the fake clock passes its expiry', async () => {
    const token = await login();
    const me = await call('/api/v1/users/me', { token });
    expect(me.status).toBe(200);
    const user = await me.json();
    expect(user).toMatchObject({ username: 'operator', userRole: 'OPERATOR' });
    expect(user.password).toBeUndefined();
    expect((await call('/api/v1/users/me')).status).toBe(401);

    fake.advanceClock({ ms: 60 * 60 * 1000 + 1 });
    const expired = await call('/api/v1/users/me', { token });
    expect(expired.status).toBe(401);
    expect((await expired.json()).message).toBe('Session expired');
  });

  it('a wrong password is refused with a message', async () => {
    const response = await call('/api/v1/auth/login', { method: 'POST', body: { username: 'operator', password: 'x' } });
    expect(response.status).toBe(401);
    expect((await response.json()).message).toBe('Invalid username or password');
  });

  it('a desktop refresh rotates the refresh token and refuses the old one and other devices', async () => {
    const first = await desktopLogin();
    expect(first.user.jwtToken).toMatch(/^session-/);
    expect(Date.parse(first.trustedUntil)).toBeGreaterThan(Date.parse(fake.snapshot().now));

    const wrongDevice = await call('/api/v1/auth/desktop-refresh', {
      method: 'POST',
      body: { refreshToken: first.refreshToken, deviceId: 'device-2', deviceName: 'x' },
    });
    expect(wrongDevice.status).toBe(401);

    const refreshed = await call('/api/v1/auth/desktop-refresh', {
      method: 'POST',
      body: { refreshToken: first.refreshToken, deviceId: 'device-1', deviceName: 'x' },
    });
    expect(refreshed.status).toBe(200);
    const second = await refreshed.json();
    expect(second.refreshToken).not.toBe(first.refreshToken);
    expect((await call('/api/v1/users/me', { token: second.user.jwtToken })).status).toBe(200);

    const replay = await call('/api/v1/auth/desktop-refresh', {
      method: 'POST',
      body: { refreshToken: first.refreshToken, deviceId: 'device-1', deviceName: 'x' },
    });
    expect(replay.status).toBe(401);
  });

  it('expiring one user\'s sessions leaves the others usable', async () => {
    const operator = await login('operator');
    const admin = await login('admin');
    expect(fake.expireSessions({ username: 'operator' }).expired).toBe(1);
    expect((await call('/api/v1/users/me', { token: operator })).status).toBe(401);
    expect((await call('/api/v1/users/me', { token: admin })).status).toBe(200);
  });

  it('roles decide the administration routes', async () => {
    const cases = [
      ['viewer', 403],
      ['operator', 403],
      ['admin', 200],
    ];
    for (const [username, status] of cases) {
      const token = await login(username);
      expect((await call('/api/v1/admin/users', { token })).status, username).toBe(status);
    }
  });

  it('a password reset mails a token that sets the new password once', async () => {
    const request = await call('/api/v1/auth/password-reset/request', { method: 'POST', body: { identifier: 'operator@kelmo.test' } });
    expect((await request.json()).message).toBe('If the account exists, a reset link has been sent.');
    const [mail] = fake.mail();
    expect(mail.link).toBe(`/password-reset?token=${mail.token}`);

    const confirm = (token) =>
      call('/api/v1/auth/password-reset/confirm', { method: 'POST', body: { token, newPassword: 'a-new-password' } });
    expect((await confirm(mail.token)).status).toBe(200);
    const again = await confirm(mail.token);
    expect(again.status).toBe(400);
    expect((await again.json()).details).toBe('The reset link is invalid or has expired.');
    await login('operator', 'a-new-password');
  });
});

describe('test controls', () => {
  it('a scripted answer is used the given number of times, then the real route answers', async () => {
    fake.script({ method: 'POST', path: '/api/v1/auth/desktop-login', status: 404, times: 2 });
    const body = { username: 'operator', password: 'operator-pass', deviceId: 'd', deviceName: 'n' };
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await call('/api/v1/auth/desktop-login', { method: 'POST', body })).status);
    expect(statuses).toEqual([404, 404, 200]);

    const recorded = fake.requests({ path: '/api/v1/auth/desktop-login' });
    expect(recorded).toHaveLength(3);
    expect(recorded[0].json).toEqual(body);
  });

  it('a script with times 0 answers until it is removed, also over the HTTP controls', async () => {
    const control = (name, body) =>
      fetch(`${fake.url}/__test/${name}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    await control('script', { path: '/api/v1/capabilities', status: 503, body: { message: 'Down' }, times: 0 });
    expect((await call('/api/v1/capabilities')).status).toBe(503);
    expect((await call('/api/v1/capabilities')).status).toBe(503);
    await control('unscript', { path: '/api/v1/capabilities' });
    expect((await call('/api/v1/capabilities')).status).toBe(200);
    const recorded = await fetch(`${fake.url}/__test/requests?path=/api/v1/capabilities`).then((r) => r.json());
    expect(recorded).toHaveLength(3);
  });

  it('answers a CORS preflight and exposes the compatibility headers', async () => {
    const preflight = await call('/api/v1/users/me', {
      method: 'OPTIONS',
      headers: {
        Origin: 'http://127.0.0.1:5555',
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'authorization,x-kelmo-client-type',
      },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5555');
    expect(preflight.headers.get('access-control-allow-headers')).toBe('authorization,x-kelmo-client-type');
    expect(fake.requests()).toHaveLength(0);

    const response = await call('/api/v1/capabilities', { headers: { Origin: 'http://127.0.0.1:5555' } });
    expect(response.headers.get('access-control-expose-headers')).toContain('X-Kelmo-Request-Id');
    expect(response.headers.get('x-kelmo-request-id')).toMatch(/^fake-\d+$/);
    expect(response.headers.get('x-kelmo-api-version')).toBe('1');
  });
});

describe('job event stream', () => {
  it('sends "connected", then each pushed job as its own block, and ends when the streams are closed', async () => {
    const token = await login();
    expect((await call('/api/v1/jobs/events')).status).toBe(401);
    const response = await call('/api/v1/jobs/events', { token, headers: { Accept: 'text/event-stream' } });
    expect(response.headers.get('content-type')).toBe('text/event-stream');
    const first = await readBlocks(response, 1);
    expect(first.blocks).toEqual(['event: connected\ndata: {}']);
    expect(fake.streams().open).toBe(1);

    expect(fake.pushJob({ id: 7, status: 'RUNNING' }).streams).toBe(1);
    const decoder = new TextDecoder();
    const { value } = await first.reader.read();
    expect(decoder.decode(value)).toBe('event: job.updated\ndata: {"id":7,"status":"RUNNING"}\n\n');

    fake.closeStreams();
    expect((await first.reader.read()).done).toBe(true);
  });

  it('a cancelled job is pushed to open streams', async () => {
    const token = await login();
    const job = await (await call('/api/v1/jobs', { method: 'POST', token, body: { measurementId: 3 } })).json();
    const stream = await call('/api/v1/jobs/events', { token });
    const { reader } = await readBlocks(stream, 1);
    await call(`/api/v1/jobs/${job.id}/cancel`, { method: 'POST', token, body: { reason: 'Cancelled from desktop app' } });
    const { value } = await reader.read();
    const text = new TextDecoder().decode(value);
    expect(text).toContain('"status":"CANCELLED"');
    expect(text).toContain('"cancelReason":"Cancelled from desktop app"');
    fake.closeStreams();
  });
});

describe('uploads', () => {
  it('a desktop sync receives both parts, answers the cloud id and refuses other content under the same id', async () => {
    const token = await login();
    const send = (sha) => {
      const form = new FormData();
      form.append('metadata', JSON.stringify({ clientMeasurementId: 'c-1', title: 'Room A', sourceSha256: sha }));
      form.append('sourceJson', new Blob(['{"frequencies":[125]}'], { type: 'application/json' }), 'room-a.json');
      return call('/api/v1/desktop/measurements/sync', { method: 'POST', token, body: form });
    };
    const first = await send('aa');
    expect(first.status).toBe(200);
    const answer = await first.json();
    expect(answer.sourceDataPath).toBe(`measurements/${answer.cloudMeasurementId}/room-a.json`);
    const [recorded] = fake.requests({ path: '/api/v1/desktop/measurements/sync' });
    expect(recorded.parts.map((p) => [p.name, p.fileName, p.contentType])).toEqual([
      ['metadata', null, null],
      ['sourceJson', 'room-a.json', 'application/json'],
    ]);
    expect(recorded.parts[1].text).toBe('{"frequencies":[125]}');

    expect((await (await send('aa')).json()).cloudMeasurementId).toBe(answer.cloudMeasurementId);
    expect((await send('bb')).status).toBe(409);
  });

  it('a synced record carries what the desktop sent and the digest of the bytes that arrived; long parts stop at 64 KB', async () => {
    const token = await login();
    const project = await (await call('/api/v1/projects', { method: 'POST', token, body: { name: 'Office' } })).json();
    expect(project.updatedAt).toBe(project.createdAt);
    const text = `{"samples":[${'1,'.repeat(40000)}1]}`;
    const form = new FormData();
    form.append('metadata', JSON.stringify({ clientMeasurementId: 'c-2', title: 'Room B', projectId: project.id, measuredAt: '2026-05-16T08:00:00Z', sourceSha256: 'sha256:sent' }));
    form.append('sourceJson', new Blob([text], { type: 'application/json' }), 'room-b.json');
    const answer = await (await call('/api/v1/desktop/measurements/sync', { method: 'POST', token, body: form })).json();
    const expectedSha = `sha256:${createHash('sha256').update(text).digest('hex')}`;
    expect(answer.measurement).toMatchObject({
      clientRef: 'c-2', sourceType: 'JSON_UPLOAD', sourceDataPath: `measurements/${answer.cloudMeasurementId}/room-b.json`,
      projectId: project.id, projectName: 'Office', measuredAt: '2026-05-16T08:00:00Z', sourceSha256: 'sha256:sent', receivedSha256: expectedSha,
    });
    expect(typeof answer.measurement.updatedAt).toBe('string');
    const part = fake.requests({ path: '/api/v1/desktop/measurements/sync' }).at(-1).parts[1];
    expect([part.size, part.text.length, part.sha256]).toEqual([text.length, 65536, expectedSha]);
  });

  it('archiving a project sets archivedAt and updatedAt; unarchiving clears archivedAt', async () => {
    const token = await login();
    const project = await (await call('/api/v1/projects', { method: 'POST', token, body: { name: 'Lab' } })).json();
    fake.advanceClock({ ms: 60_000 });
    const archived = await (await call(`/api/v1/projects/${project.id}/archive`, { method: 'PATCH', token })).json();
    expect([archived.archivedAt !== null, archived.updatedAt > project.updatedAt]).toEqual([true, true]);
    const back = await (await call(`/api/v1/projects/${project.id}/unarchive`, { method: 'PATCH', token })).json();
    expect(back.archivedAt).toBeNull();
  });

  it('a file upload is stored under its folder and read back byte for byte', async () => {
    const token = await login();
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array([0, 255, 10, 13])], { type: 'image/png' }), 'photo.png');
    form.append('folder', ' site ');
    const stored = await (await call('/api/v1/files/upload', { method: 'POST', token, body: form })).json();
    expect(stored).toMatchObject({ path: 'operator/site/photo.png', size: 4, kind: 'image' });
    const raw = await call(`/api/v1/files/raw?path=${encodeURIComponent(stored.path)}`, { token });
    expect([...new Uint8Array(await raw.arrayBuffer())]).toEqual([0, 255, 10, 13]);
  });
});

describe('update feed', () => {
  it('answers 204 without a release, the release once scripted, and 401 without a session', async () => {
    const token = await login();
    const path = '/api/v1/desktop/update/check?platform=linux&currentVersion=0.0.3';
    expect((await call(path, { token })).status).toBe(204);
    fake.setUpdate({ version: '0.0.4', url: `${fake.url}/downloads/setup.exe`, signature: 'c2ln', forced: true });
    const offered = await call(path, { token });
    expect(await offered.json()).toMatchObject({ version: '0.0.4', forced: true });
    expect((await call(path)).status).toBe(401);
    expect(fake.requests({ path: '/api/v1/desktop/update/check' })[0].query.currentVersion).toBe('0.0.3');
  });

  it('serves download bytes with a length, or chunked without one', async () => {
    const fixed = fake.setDownload({ name: 'setup.exe', text: 'installer' });
    const one = await fetch(fixed.url);
    expect(one.headers.get('content-length')).toBe('9');
    expect(await one.text()).toBe('installer');

    const chunked = fake.setDownload({ name: 'big.exe', base64: Buffer.alloc(40000, 7).toString('base64'), chunked: true, chunkSize: 10000 });
    const two = await fetch(chunked.url);
    expect(two.headers.get('content-length')).toBeNull();
    expect((await two.arrayBuffer()).byteLength).toBe(40000);
    expect(fake.requests({ path: '/downloads/setup.exe' })[0].headers.authorization).toBeUndefined();
  });
});
