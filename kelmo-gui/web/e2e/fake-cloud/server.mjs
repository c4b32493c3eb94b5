// A loopback fake of the cloud service for browser and window tests: the REST endpoints the interface
// calls, the job event stream, multipart uploads, the desktop update feed and its downloads, CORS for the
// page's direct calls, and test controls under /__test/ (also offered in-process by startFakeCloud).

import { createServer } from 'node:http';
import { parseMultipart } from './multipart.mjs';
import * as world from './state.mjs';

const API = '/api/v1/';

const exposedHeaders = [
  'X-Kelmo-Request-Id',
  'X-Kelmo-Api-Version',
  'X-Kelmo-Server-Version',
  'X-Kelmo-Minimum-Supported-Version',
  'X-Kelmo-Latest-Version',
  'X-Kelmo-Compatibility-Warning',
  'Content-Type',
  'Content-Length',
];

class Answer {
  constructor(status, body = null, headers = {}) {
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

const answer = (status, body, headers) => new Answer(status, body, headers);
const failure = (status, message, details) =>
  answer(status, { status, message, ...(details !== undefined ? { details } : {}) });

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function parseJson(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

function bearer(headers) {
  const match = /^Bearer (.+)$/.exec(headers.authorization ?? '');
  return match ? match[1] : null;
}

function numberOrNull(value) {
  const n = Number(value);
  return value === null || value === undefined || value === '' || !Number.isFinite(n) ? null : n;
}

export async function startFakeCloud({ port = 0, host = '127.0.0.1' } = {}) {
  let state = world.createState();
  let requestCount = 0;
  let recorded = [];
  let scripts = [];
  const streams = new Set();

  // ---------------------------------------------------------------------------------------------------
  // Helpers over the state

  const authed = (ctx, roles) => {
    const found = world.userOfToken(state, bearer(ctx.headers));
    if (found.refused) {
      const message = found.refused === 'expired' ? 'Session expired' : 'Authentication required';
      return { denied: failure(401, message) };
    }
    if (roles && !roles.includes(found.user.userRole)) return { denied: failure(403, 'Access denied') };
    return { user: found.user, token: found.session.token };
  };

  const signedInUser = (user) => ({ ...world.publicUser(user), jwtToken: world.openSession(state, user) });

  const pushEvent = (event, data) => {
    const lines = [`event: ${event}`];
    for (const line of (typeof data === 'string' ? data : JSON.stringify(data)).split('\n')) lines.push(`data: ${line}`);
    return writeToStreams(`${lines.join('\n')}\n\n`);
  };
  const writeToStreams = (text) => {
    for (const stream of streams) stream.res.write(text);
    return streams.size;
  };

  const findMeasurement = (id, user) =>
    state.measurements.find((m) => m.id === id && (user.userRole === 'ADMIN' || m.ownerUsername === user.username));
  const findProject = (id) => state.projects.find((p) => p.id === id);
  const findJob = (id, user) =>
    state.jobs.find((j) => j.id === id && (user.userRole === 'ADMIN' || j.ownerUsername === user.username));

  const updateJob = (job, fields) => {
    Object.assign(job, fields, { updatedAt: world.nowIso(state) });
    pushEvent('job.updated', job);
    return job;
  };

  // ---------------------------------------------------------------------------------------------------
  // The service's routes: [method, path pattern, roles (null: no token), handler]

  const anyone = null;
  const signedIn = ['USER', 'OPERATOR', 'MANAGER', 'ADMIN'];
  const admins = ['ADMIN'];

  const routes = [
    ['POST', 'auth/login', anyone, ({ json }) => {
      const user = world.findUser(state, json?.username);
      if (!user || user.password !== json?.password) return failure(401, 'Invalid username or password');
      return answer(200, signedInUser(user));
    }],
    ['POST', 'auth/desktop-login', anyone, ({ json }) => {
      const user = world.findUser(state, json?.username);
      if (!user || user.password !== json?.password) return failure(401, 'Invalid username or password');
      if (!json?.deviceId) return failure(400, 'Bad request', 'deviceId is required');
      return answer(200, { user: signedInUser(user), ...world.issueRefreshToken(state, user, json.deviceId, json.deviceName) });
    }],
    ['POST', 'auth/desktop-refresh', anyone, ({ json }) => {
      const entry = state.refreshTokens.get(json?.refreshToken ?? '');
      if (!entry || entry.expiresAt <= world.now(state)) return failure(401, 'Refresh token is not valid');
      if (entry.deviceId !== json?.deviceId) return failure(401, 'Refresh token belongs to another device');
      const user = state.users.find((u) => u.id === entry.userId);
      if (!user) return failure(401, 'Refresh token is not valid');
      state.refreshTokens.delete(entry.token);
      return answer(200, { user: signedInUser(user), ...world.issueRefreshToken(state, user, entry.deviceId, entry.deviceName) });
    }],
    ['POST', 'auth/logout', signedIn, ({ token }) => {
      state.sessions.delete(token);
      return answer(204);
    }],
    ['POST', 'auth/password-reset/request', anyone, ({ json }) => {
      if (typeof json?.identifier !== 'string' || !json.identifier.trim())
        return failure(400, 'Bad request', 'Enter your username or email.');
      world.requestReset(state, json.identifier);
      return answer(200, { message: 'If the account exists, a reset link has been sent.' });
    }],
    ['POST', 'auth/password-reset/confirm', anyone, ({ json }) => {
      if (typeof json?.newPassword !== 'string' || json.newPassword.length < 8)
        return failure(400, 'Bad request', 'The new password must have at least 8 characters.');
      if (!world.confirmReset(state, json?.token, json.newPassword))
        return failure(400, 'Bad request', 'The reset link is invalid or has expired.');
      return answer(200, { message: 'Your password has been changed. You can sign in now.' });
    }],
    ['GET', 'capabilities', anyone, () => answer(200, state.capabilities)],
    ['GET', 'users/me', signedIn, ({ user }) => answer(200, world.publicUser(user))],

    ['GET', 'desktop/update/check', 'update', () => (state.update ? answer(200, state.update) : answer(204))],

    ['GET', 'preferences', signedIn, ({ user }) => answer(200, state.preferences[user.username] ?? {})],
    ['PUT', 'preferences', signedIn, ({ user, json }) => {
      state.preferences[user.username] = json ?? {};
      return answer(200, state.preferences[user.username]);
    }],
    ['GET', 'compute-servers', admins, () => answer(200, computeServers())],
    ['GET', 'compute-servers/available', signedIn, () => answer(200, computeServers())],

    ['GET', 'jobs', signedIn, ({ user, query }) =>
      answer(200, state.jobs.filter((j) => j.ownerUsername === user.username && (!query.get('status') || j.status === query.get('status'))))],
    ['POST', 'jobs', signedIn, ({ user, json }) => {
      const job = { ...(json ?? {}), id: world.takeId(state), status: 'PENDING', ownerUsername: user.username, createdAt: world.nowIso(state) };
      state.jobs.push(job);
      pushEvent('job.updated', job);
      return answer(201, job);
    }],
    ['GET', 'jobs/queue-summary', signedIn, () => answer(200, {
      pendingCount: state.jobs.filter((j) => j.status === 'PENDING').length,
      runningCount: state.jobs.filter((j) => j.status === 'RUNNING').length,
    })],
    ['GET', 'jobs/:id', signedIn, ({ user, params }) => {
      const job = findJob(params.id, user);
      return job ? answer(200, job) : failure(404, 'Job not found');
    }],
    ['POST', 'jobs/:id/cancel', signedIn, ({ user, params, json }) => {
      const job = findJob(params.id, user);
      if (!job) return failure(404, 'Job not found');
      return answer(200, updateJob(job, { status: 'CANCELLED', cancelReason: json?.reason ?? null }));
    }],
    ['GET', 'jobs/events', signedIn, 'stream'],

    ['GET', 'experiment-profiles', signedIn, () => answer(200, [])],
    ['GET', 'results', signedIn, () => answer(200, [])],
    ['GET', 'results/export-profiles', signedIn, () => answer(200, [])],

    ['GET', 'projects', signedIn, ({ query }) =>
      answer(200, state.projects.filter((p) => !query.get('state') || p.state === query.get('state')))],
    ['POST', 'projects', signedIn, ({ user, json }) => {
      const name = typeof json?.name === 'string' ? json.name.trim() : '';
      if (!name) return failure(400, 'Bad request', 'A project needs a name.');
      const project = {
        id: world.takeId(state), name, description: null, customerName: null, siteName: null, notes: null,
        parentProjectId: null, state: 'ACTIVE', ownerUsername: user.username, createdAt: world.nowIso(state),
      };
      state.projects.push(project);
      return answer(201, project);
    }],
    ['PUT', 'projects/:id', signedIn, ({ params, json }) => {
      const project = findProject(params.id);
      if (!project) return failure(404, 'Project not found');
      const { name, description, customerName, siteName, notes, parentProjectId } = json ?? {};
      Object.assign(project, { name, description, customerName, siteName, notes, parentProjectId: numberOrNull(parentProjectId) });
      return answer(200, project);
    }],
    ['PATCH', 'projects/:id/parent', signedIn, ({ params, json }) => {
      const project = findProject(params.id);
      if (!project) return failure(404, 'Project not found');
      project.parentProjectId = numberOrNull(json?.parentProjectId);
      return answer(200, project);
    }],
    ['PATCH', 'projects/:id/archive', signedIn, ({ params }) => setProjectState(params.id, 'ARCHIVED')],
    ['PATCH', 'projects/:id/unarchive', signedIn, ({ params }) => setProjectState(params.id, 'ACTIVE')],
    ['DELETE', 'projects/:id', signedIn, ({ params }) => {
      const before = state.projects.length;
      state.projects = state.projects.filter((p) => p.id !== params.id);
      return before === state.projects.length ? failure(404, 'Project not found') : answer(204);
    }],
    ['GET', 'projects/:id/members', signedIn, ({ params }) => {
      const project = findProject(params.id);
      return project ? answer(200, project.members ?? []) : failure(404, 'Project not found');
    }],

    ['GET', 'measurements', signedIn, ({ user, query }) => {
      const wanted = query.get('state') ?? 'ACTIVE';
      const projectId = numberOrNull(query.get('projectId'));
      return answer(200, state.measurements.filter((m) =>
        m.ownerUsername === user.username && m.state === wanted && (projectId === null || m.projectId === projectId)));
    }],
    ['POST', 'measurements', signedIn, ({ user, json }) => answer(201, addMeasurement(user, json ?? {}))],
    ['PATCH', 'measurements/bulk', signedIn, ({ user, json }) => {
      const changed = [];
      for (const update of Array.isArray(json?.updates) ? json.updates : []) {
        const m = findMeasurement(Number(update.id), user);
        if (!m) return failure(404, 'Measurement not found', `Measurement ${update.id} does not exist.`);
        if (update.clearProject) m.projectId = null;
        else if (update.projectId !== undefined) m.projectId = numberOrNull(update.projectId);
        if (typeof update.title === 'string') m.title = update.title;
        changed.push(m);
      }
      return answer(200, changed);
    }],
    ['PUT', 'measurements/:id', signedIn, ({ user, params, json }) => {
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      Object.assign(m, json ?? {}, { id: m.id, ownerUsername: m.ownerUsername });
      return answer(200, m);
    }],
    ['PATCH', 'measurements/:id/metadata', signedIn, ({ user, params, json }) => {
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      m.metadata = json ?? {};
      return answer(200, m);
    }],
    ['DELETE', 'measurements/:id', signedIn, ({ user, params }) => setMeasurementState(user, params.id, 'TRASHED')],
    ['POST', 'measurements/:id/restore', signedIn, ({ user, params }) => setMeasurementState(user, params.id, 'ACTIVE')],
    ['DELETE', 'measurements/:id/permanent', signedIn, ({ user, params, query }) => {
      if (query.get('confirm') !== 'true') return failure(400, 'Bad request', 'confirm=true is required');
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      state.measurements = state.measurements.filter((x) => x !== m);
      return answer(204);
    }],
    ['POST', 'desktop/measurements/sync', signedIn, (ctx) => syncMeasurement(ctx)],

    ['GET', 'files', signedIn, ({ user, query }) =>
      answer(200, state.files.filter((f) => f.ownerUsername === user.username && (!query.get('kind') || f.kind === query.get('kind'))).map(fileRecord))],
    ['POST', 'files/upload', signedIn, (ctx) => uploadFile(ctx)],
    ['GET', 'files/content', signedIn, ({ user, query }) => {
      const file = state.files.find((f) => f.ownerUsername === user.username && f.path === query.get('path'));
      return file ? answer(200, file.bytes.toString('utf8'), { 'Content-Type': 'text/plain; charset=utf-8' }) : failure(404, 'File not found');
    }],
    ['GET', 'files/raw', signedIn, ({ user, query }) => {
      const file = state.files.find((f) => f.ownerUsername === user.username && f.path === query.get('path'));
      return file ? answer(200, file.bytes, { 'Content-Type': file.contentType ?? 'application/octet-stream' }) : failure(404, 'File not found');
    }],
    ['DELETE', 'files', signedIn, ({ user, query }) => {
      const before = state.files.length;
      state.files = state.files.filter((f) => !(f.ownerUsername === user.username && f.path === query.get('path')));
      return before === state.files.length ? failure(404, 'File not found') : answer(204);
    }],

    ['GET', 'admin/users', admins, () => answer(200, state.users.map(world.publicUser))],
    ['POST', 'admin/users', admins, ({ json }) => {
      if (!json?.username || !json?.password) return failure(400, 'Bad request', 'Username and password are required.');
      if (world.findUser(state, json.username)) return failure(409, 'Conflict', `User '${json.username}' already exists.`);
      return answer(201, world.publicUser(world.addUser(state, json)));
    }],
    ['PATCH', 'admin/users/:id', admins, ({ params, json }) => {
      const user = state.users.find((u) => u.id === params.id);
      if (!user) return failure(404, 'User not found');
      for (const key of ['email', 'userMembership', 'userRole']) if (typeof json?.[key] === 'string') user[key] = json[key];
      return answer(200, world.publicUser(user));
    }],
    ['DELETE', 'admin/users/:id', admins, ({ params, query }) => {
      if (query.get('confirm') !== 'true') return failure(400, 'Bad request', 'confirm=true is required');
      const before = state.users.length;
      state.users = state.users.filter((u) => u.id !== params.id);
      return before === state.users.length ? failure(404, 'User not found') : answer(204);
    }],
    ['GET', 'admin/devices', admins, () => answer(200, [])],
    ['GET', 'admin/devices/:serial/calibrations', admins, ({ params }) =>
      answer(200, state.calibrations.filter((c) => c.serialNumber === params.serial))],
    ['POST', 'admin/devices/:serial/calibrations', admins, (ctx) => uploadCalibration(ctx)],
  ].map(([method, pattern, roles, handler]) => ({
    method,
    roles,
    handler,
    // ":id" is a number; any other ":name" one path segment
    regex: new RegExp(`^${pattern.replace(/:id\b/g, '(?<id>\\d+)').replace(/:(\w+)/g, '(?<$1>[^/]+)')}$`),
  }));

  function computeServers() {
    return [{ id: 1, name: 'fake-node-1', status: 'NORMAL' }];
  }

  function setProjectState(id, next) {
    const project = findProject(id);
    if (!project) return failure(404, 'Project not found');
    project.state = next;
    return answer(200, project);
  }

  function setMeasurementState(user, id, next) {
    const m = findMeasurement(id, user);
    if (!m) return failure(404, 'Measurement not found');
    m.state = next;
    return answer(200, m);
  }

  function addMeasurement(user, fields) {
    const m = {
      ...fields,
      id: world.takeId(state),
      title: fields.title ?? 'Untitled measurement',
      projectId: numberOrNull(fields.projectId),
      state: 'ACTIVE',
      ownerUsername: user.username,
      createdAt: world.nowIso(state),
    };
    state.measurements.push(m);
    return m;
  }

  function fileRecord(file) {
    const { bytes: _bytes, ...record } = file;
    return record;
  }

  function formOf(ctx) {
    if (!(ctx.headers['content-type'] ?? '').toLowerCase().startsWith('multipart/form-data'))
      return { denied: failure(415, 'Unsupported media type', 'Expected multipart/form-data.') };
    const parsed = parseMultipart(ctx.body, ctx.headers['content-type']);
    if (parsed.error) return { denied: failure(400, 'Bad request', parsed.error) };
    return { parts: parsed.parts, field: (name) => parsed.parts.find((p) => p.name === name) ?? null };
  }

  function syncMeasurement(ctx) {
    const form = formOf(ctx);
    if (form.denied) return form.denied;
    const source = form.field('sourceJson');
    const metadataPart = form.field('metadata');
    if (!source || !metadataPart) return failure(400, 'Bad request', 'The parts metadata and sourceJson are required.');
    let metadata;
    try {
      metadata = JSON.parse(metadataPart.text);
    } catch {
      return failure(400, 'Bad request', 'metadata is not JSON.');
    }
    const existing = state.measurements.find(
      (m) => m.clientMeasurementId === metadata.clientMeasurementId && m.ownerUsername === ctx.user.username,
    );
    if (existing && existing.sourceSha256 !== metadata.sourceSha256)
      return failure(409, 'Conflict', `Measurement '${metadata.clientMeasurementId}' was already synchronised with other content.`);
    const measurement =
      existing ??
      addMeasurement(ctx.user, {
        title: metadata.title,
        projectId: metadata.projectId,
        clientMeasurementId: metadata.clientMeasurementId,
        measuredAt: metadata.measuredAt,
        sourceSha256: metadata.sourceSha256,
        sourceFileName: source.fileName,
        sourceBytes: source.bytes.length,
      });
    return answer(200, {
      cloudMeasurementId: measurement.id,
      measurement,
      sourceDataPath: `measurements/${measurement.id}/${source.fileName ?? 'source.json'}`,
    });
  }

  function uploadFile(ctx) {
    const form = formOf(ctx);
    if (form.denied) return form.denied;
    const part = form.field('file');
    if (!part) return failure(400, 'Bad request', 'The part file is required.');
    const folder = form.field('folder')?.text.trim() ?? '';
    const name = part.fileName ?? 'upload.bin';
    const file = {
      path: `${ctx.user.username}/${folder ? `${folder}/` : ''}${name}`,
      name,
      folder: folder || null,
      size: part.bytes.length,
      contentType: part.contentType,
      kind: (part.contentType ?? '').startsWith('image/') ? 'image' : 'file',
      ownerUsername: ctx.user.username,
      createdAt: world.nowIso(state),
      bytes: part.bytes,
    };
    state.files = state.files.filter((f) => f.path !== file.path);
    state.files.push(file);
    return answer(200, fileRecord(file));
  }

  function uploadCalibration(ctx) {
    const form = formOf(ctx);
    if (form.denied) return form.denied;
    const file = form.field('file');
    const version = form.field('calibrationVersion')?.text;
    if (!file || !version) return failure(400, 'Bad request', 'The parts file and calibrationVersion are required.');
    const record = { id: world.takeId(state), serialNumber: ctx.params.serial, calibrationVersion: version,
      active: form.field('activate')?.text === 'true', fileName: file.fileName, size: file.bytes.length };
    for (const name of ['deviceModel', 'displayName', 'ownerUsername', 'effectiveFrom', 'expiresAt', 'metadataJson']) {
      const part = form.field(name);
      if (part) record[name] = part.text;
    }
    state.calibrations.push(record);
    return answer(201, record);
  }

  function openStream(ctx, res, headers) {
    res.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
    res.flushHeaders();
    res.socket?.setNoDelay(true);
    const stream = { res, username: ctx.user.username };
    streams.add(stream);
    res.on('close', () => streams.delete(stream));
    res.write('event: connected\ndata: {}\n\n');
  }

  function serveDownload(ctx, res, headers) {
    const name = decodeURIComponent(ctx.path.slice('/downloads/'.length));
    const download = state.downloads.get(name);
    if (!download) return send(res, failure(404, 'Download not found'), headers);
    const { bytes, contentType, chunked, chunkSize, chunkDelayMs } = download;
    const out = { ...headers, 'Content-Type': contentType };
    if (!chunked) {
      res.writeHead(200, { ...out, 'Content-Length': bytes.length });
      res.end(bytes);
      return;
    }
    res.writeHead(200, out);
    let at = 0;
    const next = () => {
      if (at >= bytes.length) return res.end();
      res.write(bytes.subarray(at, at + chunkSize));
      at += chunkSize;
      setTimeout(next, chunkDelayMs);
    };
    next();
  }

  // ---------------------------------------------------------------------------------------------------
  // Test controls

  const controls = {
    reset() {
      state = world.createState();
      recorded = [];
      scripts = [];
      for (const stream of streams) stream.res.end();
      streams.clear();
      return { ok: true };
    },
    addUser(fields) {
      return world.publicUser(world.addUser(state, fields));
    },
    // Queues answers for a route ahead of the real handler: {method?, path, status, body?, headers?,
    // times? (default 1; 0 = until unscripted), delayMs?}.
    script(entry) {
      scripts.push({ times: 1, delayMs: 0, headers: {}, ...entry, used: 0 });
      return { queued: scripts.length };
    },
    unscript({ method, path } = {}) {
      scripts = scripts.filter((s) => (path !== undefined && s.path !== path) || (method !== undefined && s.method !== method));
      return { left: scripts.length };
    },
    requests({ method, path } = {}) {
      return recorded.filter((r) => (!method || r.method === method) && (!path || r.path === path));
    },
    clearRequests() {
      recorded = [];
      return { ok: true };
    },
    pushJob(job) {
      return { streams: pushEvent('job.updated', job) };
    },
    pushEvent({ event, data = '', raw }) {
      return { streams: raw !== undefined ? writeToStreams(raw) : pushEvent(event, data) };
    },
    closeStreams() {
      const count = streams.size;
      for (const stream of streams) stream.res.end();
      streams.clear();
      return { closed: count };
    },
    streams() {
      return { open: streams.size };
    },
    expireSessions(filter) {
      return { expired: world.expireSessions(state, filter) };
    },
    revokeRefreshTokens(filter) {
      return { revoked: world.revokeRefreshTokens(state, filter) };
    },
    advanceClock({ ms }) {
      state.clockOffsetMs += Number(ms) || 0;
      return { now: world.nowIso(state) };
    },
    setCapabilities(capabilities) {
      state.capabilities = capabilities;
      return state.capabilities;
    },
    // The feed's next answers: a release record, or null for "no update" (204).
    setUpdate(release) {
      state.update = release ?? null;
      return { update: state.update };
    },
    // Bytes served at /downloads/<name>: {name, base64 | text, contentType?, chunked?, chunkSize?, chunkDelayMs?}.
    setDownload({ name, base64, text, contentType = 'application/octet-stream', chunked = false, chunkSize = 16384, chunkDelayMs = 0 }) {
      const bytes = base64 !== undefined ? Buffer.from(base64, 'base64') : Buffer.from(text ?? '', 'utf8');
      state.downloads.set(name, { bytes, contentType, chunked, chunkSize: Math.max(1, chunkSize), chunkDelayMs });
      return { url: `${url}/downloads/${encodeURIComponent(name)}`, size: bytes.length };
    },
    mail() {
      return state.mail;
    },
    configure(settings) {
      state.settings = {
        ...state.settings,
        ...settings,
        compatibility: { ...state.settings.compatibility, ...(settings?.compatibility ?? {}) },
      };
      return state.settings;
    },
    snapshot() {
      return {
        now: world.nowIso(state),
        users: state.users.map(world.publicUser),
        sessions: state.sessions.size,
        refreshTokens: state.refreshTokens.size,
        projects: state.projects,
        measurements: state.measurements,
        jobs: state.jobs,
        files: state.files.map(fileRecord),
        calibrations: state.calibrations,
        streams: streams.size,
      };
    },
  };

  const controlRoutes = {
    'POST reset': () => controls.reset(),
    'POST users': (body) => controls.addUser(body),
    'POST script': (body) => controls.script(body),
    'POST unscript': (body) => controls.unscript(body),
    'GET requests': (_body, query) =>
      controls.requests({ method: query.get('method') ?? undefined, path: query.get('path') ?? undefined }),
    'POST clear-requests': () => controls.clearRequests(),
    'POST push-job': (body) => controls.pushJob(body),
    'POST push-event': (body) => controls.pushEvent(body),
    'POST close-streams': () => controls.closeStreams(),
    'GET streams': () => controls.streams(),
    'POST expire-sessions': (body) => controls.expireSessions(body),
    'POST revoke-refresh-tokens': (body) => controls.revokeRefreshTokens(body),
    'POST advance-clock': (body) => controls.advanceClock(body),
    'POST capabilities': (body) => controls.setCapabilities(body),
    'POST update': (body) => controls.setUpdate(body),
    'POST download': (body) => controls.setDownload(body),
    'GET mail': () => controls.mail(),
    'POST configure': (body) => controls.configure(body),
    'GET state': () => controls.snapshot(),
  };

  // ---------------------------------------------------------------------------------------------------
  // HTTP

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin) return {};
    return {
      'Access-Control-Allow-Origin': origin,
      Vary: 'Origin',
      'Access-Control-Expose-Headers': exposedHeaders.join(', '),
    };
  }

  function compatibilityHeaders() {
    const c = state.settings.compatibility;
    requestCount += 1;
    const headers = { 'X-Kelmo-Request-Id': `fake-${requestCount}` };
    if (c.apiVersion) headers['X-Kelmo-Api-Version'] = c.apiVersion;
    if (c.serverVersion) headers['X-Kelmo-Server-Version'] = c.serverVersion;
    if (c.minimumSupportedVersion) headers['X-Kelmo-Minimum-Supported-Version'] = c.minimumSupportedVersion;
    if (c.latestVersion) headers['X-Kelmo-Latest-Version'] = c.latestVersion;
    if (c.warning) headers['X-Kelmo-Compatibility-Warning'] = c.warning;
    return headers;
  }

  function send(res, { status, body, headers: own }, headers) {
    const out = { ...headers, ...own };
    let payload = '';
    if (body !== null && body !== undefined && status !== 204) {
      if (Buffer.isBuffer(body) || typeof body === 'string') payload = body;
      else {
        payload = JSON.stringify(body);
        if (!Object.keys(out).some((k) => k.toLowerCase() === 'content-type')) out['Content-Type'] = 'application/json';
      }
    }
    res.writeHead(status, { ...out, 'Content-Length': Buffer.byteLength(payload) });
    res.end(payload);
  }

  function record(ctx) {
    const entry = {
      at: world.nowIso(state),
      method: ctx.method,
      path: ctx.path,
      query: Object.fromEntries(ctx.query),
      headers: ctx.headers,
      json: ctx.json,
      bodyText: ctx.multipart ? null : ctx.body.toString('utf8'),
    };
    if (ctx.multipart) {
      const parsed = parseMultipart(ctx.body, ctx.headers['content-type']);
      entry.parts = (parsed.parts ?? []).map((p) => ({
        name: p.name,
        fileName: p.fileName,
        contentType: p.contentType,
        size: p.bytes.length,
        text: p.bytes.length <= 65536 ? p.text : null,
      }));
    }
    recorded.push(entry);
  }

  async function handle(req, res) {
    const address = new URL(req.url ?? '/', 'http://fake.invalid');
    const path = address.pathname;
    const method = req.method ?? 'GET';
    const cors = corsHeaders(req);

    if (path.startsWith('/__test/')) {
      const body = parseJson(await readBody(req));
      const control = controlRoutes[`${method} ${path.slice('/__test/'.length)}`];
      if (!control) return send(res, failure(404, 'Unknown test control'), {});
      return send(res, answer(200, control(body ?? {}, address.searchParams) ?? null), {});
    }

    if (method === 'OPTIONS') {
      const allowHeaders = req.headers['access-control-request-headers'];
      res.writeHead(204, {
        ...cors,
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        ...(allowHeaders ? { 'Access-Control-Allow-Headers': allowHeaders } : {}),
        ...(req.headers['access-control-request-private-network'] === 'true'
          ? { 'Access-Control-Allow-Private-Network': 'true' }
          : {}),
        'Access-Control-Max-Age': '600',
        'Content-Length': 0,
      });
      return res.end();
    }

    const body = await readBody(req);
    const ctx = {
      method,
      path,
      query: address.searchParams,
      headers: req.headers,
      body,
      json: parseJson(body),
      multipart: (req.headers['content-type'] ?? '').toLowerCase().startsWith('multipart/form-data'),
    };
    record(ctx);
    const headers = { ...cors, ...compatibilityHeaders() };

    const scripted = scripts.find((s) => s.path === path && (!s.method || s.method === method));
    if (scripted) {
      scripted.used += 1;
      if (scripted.times > 0 && scripted.used >= scripted.times) scripts = scripts.filter((s) => s !== scripted);
      if (scripted.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, scripted.delayMs));
      return send(res, answer(scripted.status ?? 200, scripted.body ?? null, scripted.headers), headers);
    }

    if (path.startsWith('/downloads/') && method === 'GET') return serveDownload(ctx, res, headers);
    if (!path.startsWith(API)) return send(res, failure(404, 'Not found'), headers);

    const rest = path.slice(API.length);
    const route = routes.find((r) => r.method === method && r.regex.test(rest));
    if (!route) {
      const otherMethod = routes.some((r) => r.regex.test(rest));
      return send(res, otherMethod ? failure(405, 'Method not allowed') : failure(404, 'Not found'), headers);
    }
    const params = Object.fromEntries(
      Object.entries(route.regex.exec(rest).groups ?? {}).map(([k, v]) => {
        const decoded = decodeURIComponent(v);
        return [k, /^\d+$/.test(decoded) ? Number(decoded) : decoded];
      }),
    );
    ctx.params = params;

    if (route.roles === 'update') {
      if (state.settings.updateRequiresAuth) {
        const who = authed(ctx, signedIn);
        if (who.denied) return send(res, who.denied, headers);
      }
    } else if (route.roles) {
      const who = authed(ctx, route.roles);
      if (who.denied) return send(res, who.denied, headers);
      ctx.user = who.user;
      ctx.token = who.token;
    }
    if (route.handler === 'stream') return openStream(ctx, res, headers);
    return send(res, route.handler(ctx), headers);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, failure(500, 'Fake cloud failure', String(error?.stack ?? error)), {});
      else res.destroy();
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const bound = server.address();
  const url = `http://${host}:${bound.port}`;

  return {
    url,
    port: bound.port,
    ...controls,
    close() {
      for (const stream of streams) stream.res.destroy();
      streams.clear();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
