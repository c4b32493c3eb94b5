// A loopback fake of the cloud service for browser and window tests: the REST endpoints the interface
// calls, the job event stream, multipart uploads, the desktop update feed and its downloads, CORS for the
// page's direct calls, and test controls under /__test/ (also offered in-process by startFakeCloud).

import { createServer } from 'node:http';
import * as admin from './admin.mjs';
import { analysisDomain } from './analysis.mjs';
import * as rights from './projects.mjs';
import * as settings from './settings.mjs';
import * as sync from './desktopSync.mjs';
import { parseMultipart } from './multipart.mjs';
import * as resultRules from './results.mjs';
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
  let holds = []; // {method?, path, waiting: [resolve]}: matching requests wait for `release`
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

  // `username` limits the event to that user's streams; without it every stream gets it.
  const pushEvent = (event, data, username) => {
    const lines = [`event: ${event}`];
    for (const line of (typeof data === 'string' ? data : JSON.stringify(data)).split('\n')) lines.push(`data: ${line}`);
    return writeToStreams(`${lines.join('\n')}\n\n`, username);
  };
  const writeToStreams = (text, username) => {
    let count = 0;
    for (const stream of streams) {
      if (username !== undefined && stream.username !== username) continue;
      stream.res.write(text);
      count += 1;
    }
    return count;
  };

  const findMeasurement = (id, user) =>
    state.measurements.find((m) => m.id === id && rights.seesMeasurement(state, m, user));
  const findProject = (id) => state.projects.find((p) => p.id === id);
  const memberRoles = ['VIEWER', 'CONTRIBUTOR', 'MANAGER'];

  // Runs `work` on a project the user may manage: 404 when it is not theirs to see, 403 when they may not.
  const managed = (ctx, work) => {
    const project = findProject(ctx.params.id);
    if (!project || !rights.roleIn(project, ctx.user)) return failure(404, 'Project not found');
    if (!rights.mayManage(project, ctx.user)) return failure(403, 'Access denied', 'Only an owner or manager may change this project.');
    return work(project);
  };
  const parentRefusal = (user, project, parentId) => {
    if (parentId === null) return null;
    const parent = findProject(parentId);
    if (!parent || !rights.roleIn(parent, user)) return failure(404, 'Project not found');
    if (!rights.mayManage(parent, user)) return failure(403, 'Access denied', 'Only an owner or manager may nest projects here.');
    if (rights.isWithin(state, parentId, project.id)) return failure(400, 'Bad request', 'A project cannot be nested inside itself.');
    return null;
  };
  const contributionRefusal = (user, projectId) => {
    if (projectId === null) return null;
    const project = findProject(projectId);
    if (!project || !rights.roleIn(project, user)) return failure(404, 'Project not found');
    if (!rights.mayContribute(project, user)) return failure(403, 'Access denied', 'You may not add measurements to this project.');
    return null;
  };
  const editable = ['title', 'clientRef', 'materialName', 'projectName', 'locationName', 'surfaceName',
    'measurementConditions', 'notes', 'bleDeviceName', 'sourceType', 'sourceDataPath', 'blePayloadPath', 'measuredAt'];
  // An edit sets the named fields; the clear flags empty theirs. A metadata edit leaves the project alone.
  const applyEdit = (m, body, withProject) => {
    for (const key of editable) if (body[key] !== undefined) m[key] = body[key];
    if (body.clearSourceDataPath) m.sourceDataPath = null;
    if (body.clearBlePayloadPath) m.blePayloadPath = null;
    if (body.clearMeasuredAt) m.measuredAt = null;
    if (withProject) m.projectId = numberOrNull(body.projectId);
    m.updatedAt = world.nowIso(state);
  };
  const measurementView = (m) => ({
    ...m,
    projectName: findProject(m.projectId)?.name ?? m.projectName ?? null,
    photos: m.photos ?? [],
  });
  const findJob = (id, user) =>
    state.jobs.find((j) => j.id === id && (user.userRole === 'ADMIN' || j.ownerUsername === user.username));

  // Every change raises the job's version and is pushed to its owner's streams only (unless `silent`: then
  // only polling sees it).
  const updateJob = (job, fields, { silent = false } = {}) => {
    Object.assign(job, fields, { version: (job.version ?? 0) + 1, updatedAt: world.nowIso(state) });
    if (job.status === 'SUCCEEDED' && !state.results.some((r) => r.jobId === job.id)) state.results.push(resultOf(job));
    if (!silent) pushJobEvent(job);
    return job;
  };
  const newJob = (ownerUsername, fields) => {
    // One reading of the clock for both stamps: two could fall on either side of a millisecond.
    const at = world.nowIso(state);
    return {
      runMode: 'STANDARD', progress: 0, measurementId: null, ...fields,
      id: fields.id ?? world.takeId(state), status: fields.status ?? 'PENDING', version: fields.version ?? 0,
      ownerUsername, createdAt: fields.createdAt ?? at, updatedAt: fields.updatedAt ?? at,
    };
  };
  const resultOf = (job, fields = {}) => ({
    runId: `run-${job.id}`, jobId: job.id, measurementId: job.measurementId ?? null, runMode: job.runMode ?? 'STANDARD',
    dataFile: job.dataFileName ?? null, generatedAt: world.nowIso(state), ownerUsername: job.ownerUsername,
    artifactJson: '{}', ...fields,
  });
  const pushJobEvent = (job) => pushEvent('job.updated', job, job.ownerUsername);

  // ---------------------------------------------------------------------------------------------------
  // The service's routes: [method, path pattern, roles (null: no token), handler]

  const anyone = null;
  const signedIn = ['USER', 'OPERATOR', 'MANAGER', 'ADMIN'];
  const admins = ['ADMIN'];

  const analysis = analysisDomain({
    state: () => state, answer, failure, numberOrNull, newJob, updateJob, findJob, resultOf,
    nowIso: () => world.nowIso(state),
  });

  const routes = [
    ...analysis.routes.map(([method, pattern, handler]) => [method, pattern, signedIn, handler]),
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

    ['GET', 'preferences', signedIn, ({ user }) => answer(200, settings.preferencesOf(state, user))],
    ['PUT', 'preferences', signedIn, ({ user, json }) => {
      state.preferences[user.username] = { ...settings.defaultPreferences, ...(json ?? {}) };
      return answer(200, state.preferences[user.username]);
    }],
    ['GET', 'compute-servers', admins, () => answer(200, computeServers())],
    ['GET', 'compute-servers/available', signedIn, () => answer(200, computeServers())],

    ['GET', 'jobs', signedIn, ({ user, query }) =>
      answer(200, state.jobs.filter((j) => j.ownerUsername === user.username && (!query.get('status') || j.status === query.get('status'))))],
    ['POST', 'jobs', signedIn, ({ user, json }) => {
      const job = newJob(user.username, json ?? {});
      state.jobs.push(job);
      pushJobEvent(job);
      return answer(201, job);
    }],
    ['GET', 'jobs/queue-summary', signedIn, ({ user, query }) => {
      const mode = query.get('runMode');
      const server = numberOrNull(query.get('computeServerId'));
      const queued = state.jobs.filter((j) => (!mode || j.runMode === mode) && (server === null || (j.computeServerId ?? null) === null || j.computeServerId === server));
      return answer(200, {
        pendingCount: queued.filter((j) => j.status === 'PENDING').length,
        queuedCount: queued.filter((j) => j.status === 'PENDING').length,
        runningCount: queued.filter((j) => j.status === 'RUNNING').length,
        userJobs: queued
          .filter((j) => j.ownerUsername === user.username && (j.status === 'PENDING' || j.status === 'RUNNING'))
          .map((j) => ({ jobId: j.id, status: j.status })),
      });
    }],
    ['GET', 'jobs/:id', signedIn, ({ user, params }) => {
      const job = findJob(params.id, user);
      return job ? answer(200, job) : failure(404, 'Job not found');
    }],
    ['POST', 'jobs/:id/cancel', signedIn, ({ user, params, json }) => {
      const job = findJob(params.id, user);
      if (!job) return failure(404, 'Job not found');
      return answer(200, updateJob(job, { status: 'CANCELLED', cancelReason: json?.reason ?? null, finishedAt: world.nowIso(state) }));
    }],
    ['GET', 'jobs/events', signedIn, 'stream'],

    ['GET', 'experiment-profiles', settings.experimentRoles, () => answer(200, settings.profilesOf(state, world.nowIso(state)).list)],
    ['POST', 'experiment-profiles/:id/copy', signedIn, (ctx) => profileRoute(ctx, 'copy')],
    ['PUT', 'experiment-profiles/:id', signedIn, (ctx) => profileRoute(ctx, 'save')],
    ['PATCH', 'experiment-profiles/:id/archive', signedIn, (ctx) => profileRoute(ctx, 'archive')],
    ['PATCH', 'experiment-profiles/:id/global-default', signedIn, (ctx) => profileRoute(ctx, 'global-default')],
    ['GET', 'results/export-profiles', signedIn, ({ query }) =>
      answer(200, resultRules.exportProfiles(state, query.get('kind') ?? 'impedance'))],
    ['GET', 'results/:runId/exports/impedance', signedIn, ({ user, params, query }) => {
      const result = state.results.find((r) => r.ownerUsername === user.username && r.runId === String(params.runId));
      if (!result) return failure(404, 'Result not found');
      if (!resultRules.mayReadMode(user, result.runMode)) return failure(403, 'Access denied');
      const out = resultRules.impedanceExport(state, result, query.get('profile'));
      return out.status ? failure(out.status, out.message) : answer(200, out.bytes, { 'Content-Type': out.contentType });
    }],
    ['GET', 'results', signedIn, ({ user, query }) => {
      const mode = query.get('mode');
      if (!resultRules.mayReadMode(user, mode)) return failure(403, 'Access denied');
      const jobId = numberOrNull(query.get('jobId'));
      const measurementId = numberOrNull(query.get('measurementId'));
      return answer(200, state.results.filter((r) => r.ownerUsername === user.username
        && (!mode || r.runMode === mode) && (jobId === null || r.jobId === jobId)
        && (measurementId === null || r.measurementId === measurementId)));
    }],
    ['GET', 'results/:runId', signedIn, ({ user, params }) => {
      const result = state.results.find((r) => r.ownerUsername === user.username && r.runId === String(params.runId));
      if (result && !resultRules.mayReadMode(user, result.runMode)) return failure(403, 'Access denied');
      return result ? answer(200, result) : failure(404, 'Result not found');
    }],

    ['GET', 'projects', signedIn, ({ user, query }) =>
      answer(200, rights.visibleProjects(state, user)
        .filter((p) => !query.get('state') || p.state === query.get('state'))
        .map((p) => rights.projectView(state, p, user)))],
    ['POST', 'projects', signedIn, ({ user, json }) => {
      const name = typeof json?.name === 'string' ? json.name.trim() : '';
      if (!name) return failure(400, 'Bad request', 'A project needs a name.');
      const at = world.nowIso(state);
      const project = {
        id: world.takeId(state), name, description: null, customerName: null, siteName: null, notes: null,
        parentProjectId: null, state: 'ACTIVE', archivedAt: null, ownerUsername: user.username, members: [],
        createdAt: at, updatedAt: at,
      };
      state.projects.push(project);
      return answer(201, rights.projectView(state, project, user));
    }],
    ['PUT', 'projects/:id', signedIn, (ctx) => managed(ctx, (project) => {
      const { name, description, customerName, siteName, notes, parentProjectId } = ctx.json ?? {};
      if (typeof name !== 'string' || !name.trim()) return failure(400, 'Bad request', 'A project needs a name.');
      const parent = numberOrNull(parentProjectId);
      if (parent !== project.parentProjectId) {
        const refused = parentRefusal(ctx.user, project, parent);
        if (refused) return refused;
      }
      Object.assign(project, { name: name.trim(), description, customerName, siteName, notes, parentProjectId: parent, updatedAt: world.nowIso(state) });
      return answer(200, rights.projectView(state, project, ctx.user));
    })],
    ['PATCH', 'projects/:id/parent', signedIn, (ctx) => managed(ctx, (project) => {
      const parent = numberOrNull(ctx.json?.parentProjectId);
      const refused = parentRefusal(ctx.user, project, parent);
      if (refused) return refused;
      Object.assign(project, { parentProjectId: parent, updatedAt: world.nowIso(state) });
      return answer(200, rights.projectView(state, project, ctx.user));
    })],
    ['PATCH', 'projects/:id/archive', signedIn, (ctx) => managed(ctx, (project) => {
      const at = world.nowIso(state);
      Object.assign(project, { state: 'ARCHIVED', archivedAt: at, updatedAt: at });
      return answer(200, rights.projectView(state, project, ctx.user));
    })],
    ['PATCH', 'projects/:id/unarchive', signedIn, (ctx) => managed(ctx, (project) => {
      Object.assign(project, { state: 'ACTIVE', archivedAt: null, updatedAt: world.nowIso(state) });
      return answer(200, rights.projectView(state, project, ctx.user));
    })],
    ['DELETE', 'projects/:id', signedIn, (ctx) => managed(ctx, (project) => {
      if (state.measurements.some((m) => m.projectId === project.id && m.state !== 'DELETED'))
        return failure(409, 'Conflict', 'Move measurements out of this project before deleting it.');
      if (state.projects.some((p) => p.parentProjectId === project.id))
        return failure(409, 'Conflict', 'Move or delete the nested projects first.');
      state.projects = state.projects.filter((p) => p !== project);
      return answer(204);
    })],
    ['GET', 'projects/:id/members', signedIn, ({ user, params }) => {
      const project = findProject(params.id);
      if (!project || !rights.roleIn(project, user)) return failure(404, 'Project not found');
      return answer(200, (project.members ?? []).map((m) => rights.memberView(state, m)));
    }],
    ['POST', 'projects/:id/members', signedIn, (ctx) => managed(ctx, (project) => {
      const member = world.findUser(state, ctx.json?.username);
      const role = ctx.json?.role;
      if (!member) return failure(404, 'User not found', `No user named '${ctx.json?.username ?? ''}'.`);
      if (!memberRoles.includes(role)) return failure(400, 'Bad request', 'role must be VIEWER, CONTRIBUTOR or MANAGER.');
      if (member.username === project.ownerUsername) return failure(400, 'Bad request', 'The owner is not a member.');
      project.members = (project.members ?? []).filter((m) => m.userId !== member.id);
      project.members.push({ userId: member.id, role });
      return answer(200, rights.memberView(state, { userId: member.id, role }));
    })],
    ['PATCH', 'projects/:id/members/:userId', signedIn, (ctx) => managed(ctx, (project) => {
      const member = (project.members ?? []).find((m) => m.userId === Number(ctx.params.userId));
      if (!member) return failure(404, 'Member not found');
      if (!memberRoles.includes(ctx.json?.role)) return failure(400, 'Bad request', 'role must be VIEWER, CONTRIBUTOR or MANAGER.');
      member.role = ctx.json.role;
      return answer(200, rights.memberView(state, member));
    })],
    ['DELETE', 'projects/:id/members/:userId', signedIn, (ctx) => managed(ctx, (project) => {
      const before = (project.members ?? []).length;
      project.members = (project.members ?? []).filter((m) => m.userId !== Number(ctx.params.userId));
      return before === project.members.length ? failure(404, 'Member not found') : answer(204);
    })],

    ['GET', 'measurements', signedIn, ({ user, query }) => {
      const wanted = query.get('state') ?? 'ACTIVE';
      const projectId = numberOrNull(query.get('projectId'));
      return answer(200, state.measurements.filter((m) =>
        rights.seesMeasurement(state, m, user) && m.state === wanted && (projectId === null || m.projectId === projectId))
        .map(measurementView));
    }],
    ['POST', 'measurements', signedIn, ({ user, json }) => {
      const refused = contributionRefusal(user, numberOrNull(json?.projectId));
      return refused ?? answer(201, addMeasurement(user, json ?? {}));
    }],
    ['PATCH', 'measurements/bulk', signedIn, ({ user, json }) => {
      const changed = [];
      for (const update of Array.isArray(json?.updates) ? json.updates : []) {
        const m = findMeasurement(Number(update.id), user);
        if (!m) return failure(404, 'Measurement not found', `Measurement ${update.id} does not exist.`);
        if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied', `You may not move '${m.title}'.`);
        const target = update.clearProject ? null : numberOrNull(update.projectId);
        const refused = target !== null ? contributionRefusal(user, target) : null;
        if (refused) return refused;
      }
      for (const update of Array.isArray(json?.updates) ? json.updates : []) {
        const m = findMeasurement(Number(update.id), user);
        if (update.clearProject) m.projectId = null;
        else if (update.projectId !== undefined) m.projectId = numberOrNull(update.projectId);
        if (typeof update.title === 'string') m.title = update.title;
        changed.push(measurementView(m));
      }
      return answer(200, changed);
    }],
    ['PUT', 'measurements/:id', signedIn, ({ user, params, json }) => {
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
      const projectId = numberOrNull(json?.projectId);
      if (projectId !== m.projectId) {
        const refused = contributionRefusal(user, projectId);
        if (refused) return refused;
      }
      applyEdit(m, json ?? {}, true);
      return answer(200, measurementView(m));
    }],
    ['PATCH', 'measurements/:id/metadata', signedIn, ({ user, params, json }) => {
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
      applyEdit(m, json ?? {}, false);
      return answer(200, measurementView(m));
    }],
    ['POST', 'measurements/:id/photos', signedIn, ({ user, params, json }) => {
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
      if (typeof json?.filePath !== 'string' || !json.filePath) return failure(400, 'Bad request', 'filePath is required.');
      m.photos = (m.photos ?? []).filter((p) => p.filePath !== json.filePath);
      m.photos.push({ filePath: json.filePath, sortOrder: Number(json.sortOrder) || 0 });
      m.photos.sort((a, b) => a.sortOrder - b.sortOrder);
      return answer(200, measurementView(m));
    }],
    ['DELETE', 'measurements/:id/photos', signedIn, ({ user, params, query }) => {
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
      m.photos = (m.photos ?? []).filter((p) => p.filePath !== query.get('filePath'));
      return answer(200, measurementView(m));
    }],
    ['DELETE', 'measurements/:id', signedIn, ({ user, params }) => setMeasurementState(user, params.id, 'TRASHED')],
    ['POST', 'measurements/:id/restore', signedIn, ({ user, params }) => setMeasurementState(user, params.id, 'ACTIVE')],
    ['DELETE', 'measurements/:id/permanent', signedIn, ({ user, params, query }) => {
      if (query.get('confirm') !== 'true') return failure(400, 'Bad request', 'confirm=true is required');
      const m = findMeasurement(params.id, user);
      if (!m) return failure(404, 'Measurement not found');
      if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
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
      const refused = admin.accessRefusal(json);
      if (refused) return failure(400, 'Bad request', refused);
      if (world.findUser(state, json.username)) return failure(409, 'Conflict', `User '${json.username}' already exists.`);
      return answer(201, world.publicUser(world.addUser(state, admin.newUserFields(json))));
    }],
    ['PATCH', 'admin/users/:id', admins, ({ params, json }) => {
      const user = state.users.find((u) => u.id === params.id);
      if (!user) return failure(404, 'User not found');
      const refused = admin.accessRefusal(json);
      if (refused) return failure(400, 'Bad request', refused);
      for (const key of ['email', 'userMembership', 'userRole']) if (typeof json?.[key] === 'string') user[key] = json[key];
      return answer(200, world.publicUser(user));
    }],
    ['DELETE', 'admin/users/:id', admins, ({ user: actor, params, query }) => {
      if (query.get('confirm') !== 'true') return failure(400, 'Bad request', 'confirm=true is required');
      const target = state.users.find((u) => u.id === params.id);
      if (!target) return failure(404, 'User not found');
      const refused = admin.deletionRefusal(target, actor);
      if (refused) return failure(403, 'Access denied', refused);
      state.users = state.users.filter((u) => u !== target);
      state.sessions.forEach((session, token) => session.userId === target.id && state.sessions.delete(token));
      return answer(204);
    }],
    ['GET', 'admin/devices', admins, ({ query }) =>
      answer(200, admin.searchDevices(state, query.get('query'), numberOrNull(query.get('limit'))))],
    ['GET', 'admin/devices/:serial/calibrations', admins, ({ params }) => answer(200, admin.calibrationsOf(state, String(params.serial)))],
    ['POST', 'admin/devices/:serial/calibrations', admins, (ctx) => uploadCalibration(ctx)],
    ['PATCH', 'admin/devices/:serial/calibrations/:id/activate', admins, ({ params }) => {
      const record = admin.setActive(state, world.nowIso(state), String(params.serial), params.id, true);
      return record ? answer(200, record) : failure(404, 'Calibration not found');
    }],
    ['PATCH', 'admin/devices/:serial/calibrations/:id/deactivate', admins, ({ params }) => {
      const record = admin.setActive(state, world.nowIso(state), String(params.serial), params.id, false);
      return record ? answer(200, record) : failure(404, 'Calibration not found');
    }],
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
    if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
    Object.assign(m, { state: next }, settings.trashTimes(next, world.now(state)));
    return answer(200, measurementView(m));
  }

  function profileRoute(ctx, action) {
    const outcome = settings.profileAction(state, world.nowIso(state), ctx.user, action, ctx.params.id, ctx.json);
    return outcome.body !== undefined ? answer(outcome.status, outcome.body) : failure(outcome.status, outcome.message, outcome.details);
  }

  function addMeasurement(user, fields) {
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

  function fileRecord(file) {
    const { bytes: _bytes, ...record } = file;
    return { ...record, modifiedAt: file.modifiedAt ?? file.createdAt };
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
    const { metadata, error } = sync.readMetadata(metadataPart.text);
    if (error) return failure(400, 'Bad request', error);
    const existing = state.measurements.find(
      (m) => m.clientMeasurementId === metadata.clientMeasurementId && m.ownerUsername === ctx.user.username,
    );
    if (existing && existing.sourceSha256 !== metadata.sourceSha256)
      return failure(409, 'Conflict', `Measurement '${metadata.clientMeasurementId}' was already synchronised with other content.`);
    if (existing) return answer(200, { cloudMeasurementId: existing.id, measurement: measurementView(existing), sourceDataPath: existing.sourceDataPath });
    const projectId = numberOrNull(metadata.projectId);
    const refused = contributionRefusal(ctx.user, projectId);
    if (refused) return refused;
    const id = world.takeId(state);
    const fields = sync.syncedRecord(metadata, source, { id, projectId, projectName: findProject(projectId)?.name, now: world.nowIso(state) });
    const measurement = addMeasurement(ctx.user, { ...fields, id });
    // The source is stored where the record names it, so it reads back like any stored file.
    state.files.push({
      path: measurement.sourceDataPath, name: fields.sourceFileName, folder: `measurements/${id}`, size: source.bytes.length,
      contentType: 'application/json', kind: 'file', ownerUsername: ctx.user.username, createdAt: world.nowIso(state), bytes: source.bytes,
    });
    return answer(200, { cloudMeasurementId: measurement.id, measurement: measurementView(measurement), sourceDataPath: measurement.sourceDataPath });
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
    const fields = {};
    for (const name of ['deviceModel', 'displayName', 'ownerUsername', 'effectiveFrom', 'expiresAt', 'metadataJson']) {
      const part = form.field(name);
      if (part) fields[name] = part.text;
    }
    return answer(201, admin.addCalibration(state, world.nowIso(state), String(ctx.params.serial), {
      version, fileName: file.fileName, bytes: file.bytes, fields, activate: form.field('activate')?.text === 'true',
    }));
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
      for (const hold of holds) hold.waiting.splice(0).forEach((resolve) => resolve());
      holds = [];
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
    // Fills the world: {projects, members, measurements, files, jobs, results}, each a list of records in the
    // service's shape; owners by `ownerUsername`, members as {projectId, username, role}, files with `text`.
    seed({ projects = [], members = [], measurements = [], files = [], jobs = [], results = [] } = {}) {
      const ids = {};
      for (const p of projects) {
        const project = { description: null, customerName: null, siteName: null, notes: null, parentProjectId: null,
          state: p.archivedAt ? 'ARCHIVED' : 'ACTIVE', archivedAt: null, members: [], createdAt: world.nowIso(state),
          ...p, id: p.id ?? world.takeId(state) };
        state.projects.push(project);
        ids[project.name] = project.id;
      }
      for (const m of members) {
        const project = findProject(m.projectId);
        const user = world.findUser(state, m.username);
        if (project && user) project.members.push({ userId: user.id, role: m.role });
      }
      for (const m of measurements) {
        state.measurements.push({ state: 'ACTIVE', projectId: null, photos: [], createdAt: world.nowIso(state), ...m,
          id: m.id ?? world.takeId(state) });
      }
      for (const f of files) {
        const bytes = f.base64 !== undefined ? Buffer.from(f.base64, 'base64') : Buffer.from(f.text ?? '', 'utf8');
        const { text: _text, base64: _base64, ...record } = f;
        state.files = state.files.filter((x) => x.path !== f.path);
        state.files.push({ name: f.path.slice(f.path.lastIndexOf('/') + 1), folder: null, kind: 'file',
          ownerUsername: f.path.split('/')[0],
          contentType: 'application/json', createdAt: world.nowIso(state), ...record, size: bytes.length, bytes });
      }
      for (const j of jobs) state.jobs.push(newJob(j.ownerUsername ?? 'operator', j));
      for (const r of results) {
        const job = state.jobs.find((j) => j.id === r.jobId) ?? { id: r.jobId, ownerUsername: r.ownerUsername ?? 'operator' };
        state.results.push(resultOf(job, resultRules.seededArtifact(r)));
      }
      return { projectIds: ids, nextId: state.nextId };
    },
    // Registers devices with calibration versions: [{serialNumber, displayName?, modelName?, ownerUsername?,
    // versions: [{version, text?, active?}]}].
    seedDevices(devices = []) {
      return devices.map((d) => admin.seedDevice(state, world.nowIso(state), d));
    },
    // Changes a job as the service would: version + 1, a pushed event to its owner, a result on SUCCEEDED.
    setJob({ id, silent = false, ...fields }) {
      const job = state.jobs.find((j) => j.id === id);
      if (!job) return { error: 'no such job' };
      return updateJob(job, fields, { silent });
    },
    ...analysis.controls,
    // Holds the answers of a route, scripted or real, until `release`; `held` says how many requests wait.
    hold({ method, path }) {
      holds.push({ method, path, waiting: [] });
      return { holds: holds.length };
    },
    held({ method, path } = {}) {
      return { waiting: holds.filter((h) => h.path === path && (!method || h.method === method)).reduce((n, h) => n + h.waiting.length, 0) };
    },
    // which: "all" (default; the hold ends too), "first" or "last" waiting request (the hold stays).
    release({ method, path, which = 'all' }) {
      const hold = holds.find((h) => h.path === path && (!method || h.method === method));
      if (!hold) return { released: 0 };
      if (which === 'all') {
        holds = holds.filter((h) => h !== hold);
        hold.waiting.splice(0).forEach((resolve) => resolve());
        return { released: 'all' };
      }
      const resolve = which === 'last' ? hold.waiting.pop() : hold.waiting.shift();
      resolve?.();
      return { released: resolve ? 1 : 0 };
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
    // The impedance export profiles and each profile's answer: {profiles?, bodies?: {id: {text | base64, contentType}}}.
    resultExports(settings) {
      return resultRules.configureExports(state, settings);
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
        results: state.results,
        files: state.files.map(fileRecord),
        calibrations: state.calibrations.map(({ bytes: _bytes, ...c }) => c),
        devices: state.devices ?? [],
        preferences: state.preferences,
        experimentProfiles: state.experimentProfiles?.list ?? [],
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
    'POST seed': (body) => controls.seed(body),
    'POST set-job': (body) => controls.setJob(body),
    'POST seed-devices': (body) => controls.seedDevices(body.devices),
    'POST compute-servers': (body) => controls.setComputeServers(body),
    'POST experiment-profiles': (body) => controls.setExperimentProfiles(body),
    'POST delete-job': (body) => controls.deleteJob(body),
    'POST hold': (body) => controls.hold(body),
    'GET held': (_body, query) => controls.held({ method: query.get('method') ?? undefined, path: query.get('path') ?? undefined }),
    'POST release': (body) => controls.release(body),
    'POST push-event': (body) => controls.pushEvent(body),
    'POST close-streams': () => controls.closeStreams(),
    'GET streams': () => controls.streams(),
    'POST expire-sessions': (body) => controls.expireSessions(body),
    'POST revoke-refresh-tokens': (body) => controls.revokeRefreshTokens(body),
    'POST advance-clock': (body) => controls.advanceClock(body),
    'POST capabilities': (body) => controls.setCapabilities(body),
    'POST update': (body) => controls.setUpdate(body),
    'POST download': (body) => controls.setDownload(body),
    'POST result-exports': (body) => controls.resultExports(body),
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
      entry.parts = (parsed.parts ?? []).map(sync.recordedPart);
    }
    recorded.push(entry);
  }

  async function handle(req, res) {
    const address = new URL(req.url ?? '/', 'http://fake.invalid');
    const path = address.pathname;
    const method = req.method ?? 'GET';
    const cors = corsHeaders(req);

    // The window's scenarios call the controls from the page's own origin: their preflight is answered below,
    // and the answers carry the CORS headers.
    if (path.startsWith('/__test/') && method !== 'OPTIONS') {
      const body = parseJson(await readBody(req));
      const control = controlRoutes[`${method} ${path.slice('/__test/'.length)}`];
      if (!control) return send(res, failure(404, 'Unknown test control'), cors);
      return send(res, answer(200, control(body ?? {}, address.searchParams) ?? null), cors);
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

    // A hold comes first, so that a scripted answer can be held as a real one is.
    const hold = holds.find((h) => h.path === path && (!h.method || h.method === method));
    if (hold) await new Promise((resolve) => hold.waiting.push(resolve));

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
