// The fake service's test controls: methods of the object `startFakeCloud` gives, and the same as
// `POST /__test/<name>` (or GET) calls, in the table `controlRoutes`. `fake` holds what they change: the
// state (replaced whole by `reset`), the recorded requests, the scripted answers, the holds, the streams.

import * as admin from './admin.mjs';
import { fileRecord, findProject, newJob, resultOf } from './records.mjs';
import * as resultRules from './results.mjs';
import * as world from './state.mjs';

export function testControls(fake, { updateJob, analysisControls }) {
  return {
    reset() {
      fake.state = world.createState();
      fake.recorded = [];
      fake.scripts = [];
      for (const hold of fake.holds) hold.waiting.splice(0).forEach((resolve) => resolve());
      fake.holds = [];
      fake.streams.endAll();
      return { ok: true };
    },
    addUser(fields) {
      return world.publicUser(world.addUser(fake.state, fields));
    },
    // Queues answers for a route ahead of the real handler: {method?, path, status, body?, headers?,
    // times? (default 1; 0 = until unscripted), delayMs?}.
    script(entry) {
      fake.scripts.push({ times: 1, delayMs: 0, headers: {}, ...entry, used: 0 });
      return { queued: fake.scripts.length };
    },
    unscript({ method, path } = {}) {
      fake.scripts = fake.scripts.filter((s) => (path !== undefined && s.path !== path) || (method !== undefined && s.method !== method));
      return { left: fake.scripts.length };
    },
    requests({ method, path } = {}) {
      return fake.recorded.filter((r) => (!method || r.method === method) && (!path || r.path === path));
    },
    clearRequests() {
      fake.recorded = [];
      return { ok: true };
    },
    pushJob(job) {
      return { streams: fake.streams.push('job.updated', job) };
    },
    // Fills the world: {projects, members, measurements, files, jobs, results}, each a list of records in the
    // service's shape; owners by `ownerUsername`, members as {projectId, username, role}, files with `text`.
    seed({ projects = [], members = [], measurements = [], files = [], jobs = [], results = [] } = {}) {
      const ids = {};
      for (const p of projects) {
        const project = { description: null, customerName: null, siteName: null, notes: null, parentProjectId: null,
          state: p.archivedAt ? 'ARCHIVED' : 'ACTIVE', archivedAt: null, members: [], createdAt: world.nowIso(fake.state),
          ...p, id: p.id ?? world.takeId(fake.state) };
        fake.state.projects.push(project);
        ids[project.name] = project.id;
      }
      for (const m of members) {
        const project = findProject(fake.state, m.projectId);
        const user = world.findUser(fake.state, m.username);
        if (project && user) project.members.push({ userId: user.id, role: m.role });
      }
      for (const m of measurements) {
        fake.state.measurements.push({ state: 'ACTIVE', projectId: null, photos: [], createdAt: world.nowIso(fake.state), ...m,
          id: m.id ?? world.takeId(fake.state) });
      }
      for (const f of files) {
        const bytes = f.base64 !== undefined ? Buffer.from(f.base64, 'base64') : Buffer.from(f.text ?? '', 'utf8');
        const { text: _text, base64: _base64, ...record } = f;
        fake.state.files = fake.state.files.filter((x) => x.path !== f.path);
        fake.state.files.push({ name: f.path.slice(f.path.lastIndexOf('/') + 1), folder: null, kind: 'file',
          ownerUsername: f.path.split('/')[0],
          contentType: 'application/json', createdAt: world.nowIso(fake.state), ...record, size: bytes.length, bytes });
      }
      for (const j of jobs) fake.state.jobs.push(newJob(fake.state, j.ownerUsername ?? 'operator', j));
      for (const r of results) {
        const job = fake.state.jobs.find((j) => j.id === r.jobId) ?? { id: r.jobId, ownerUsername: r.ownerUsername ?? 'operator' };
        fake.state.results.push(resultOf(fake.state, job, resultRules.seededArtifact(r)));
      }
      return { projectIds: ids, nextId: fake.state.nextId };
    },
    // Registers devices with calibration versions: [{serialNumber, displayName?, modelName?, ownerUsername?,
    // versions: [{version, text?, active?}]}].
    seedDevices(devices = []) {
      return devices.map((d) => admin.seedDevice(fake.state, world.nowIso(fake.state), d));
    },
    // Changes a job as the service would: version + 1, a pushed event to its owner, a result on SUCCEEDED.
    setJob({ id, silent = false, ...fields }) {
      const job = fake.state.jobs.find((j) => j.id === id);
      if (!job) return { error: 'no such job' };
      return updateJob(job, fields, { silent });
    },
    ...analysisControls,
    // Holds the answers of a route, scripted or real, until `release`; `held` says how many requests wait.
    hold({ method, path }) {
      fake.holds.push({ method, path, waiting: [] });
      return { holds: fake.holds.length };
    },
    held({ method, path } = {}) {
      return { waiting: fake.holds.filter((h) => h.path === path && (!method || h.method === method)).reduce((n, h) => n + h.waiting.length, 0) };
    },
    // which: "all" (default; the hold ends too), "first" or "last" waiting request (the hold stays).
    release({ method, path, which = 'all' }) {
      const hold = fake.holds.find((h) => h.path === path && (!method || h.method === method));
      if (!hold) return { released: 0 };
      if (which === 'all') {
        fake.holds = fake.holds.filter((h) => h !== hold);
        hold.waiting.splice(0).forEach((resolve) => resolve());
        return { released: 'all' };
      }
      const resolve = which === 'last' ? hold.waiting.pop() : hold.waiting.shift();
      resolve?.();
      return { released: resolve ? 1 : 0 };
    },
    pushEvent({ event, data = '', raw }) {
      return { streams: raw !== undefined ? fake.streams.write(raw) : fake.streams.push(event, data) };
    },
    closeStreams() {
      return { closed: fake.streams.endAll() };
    },
    streams() {
      return { open: fake.streams.size };
    },
    expireSessions(filter) {
      return { expired: world.expireSessions(fake.state, filter) };
    },
    revokeRefreshTokens(filter) {
      return { revoked: world.revokeRefreshTokens(fake.state, filter) };
    },
    advanceClock({ ms }) {
      fake.state.clockOffsetMs += Number(ms) || 0;
      return { now: world.nowIso(fake.state) };
    },
    setCapabilities(capabilities) {
      fake.state.capabilities = capabilities;
      return fake.state.capabilities;
    },
    // The feed's next answers: a release record, or null for "no update" (204).
    setUpdate(release) {
      fake.state.update = release ?? null;
      return { update: fake.state.update };
    },
    // Bytes served at /downloads/<name>: {name, base64 | text, contentType?, chunked?, chunkSize?, chunkDelayMs?}.
    setDownload({ name, base64, text, contentType = 'application/octet-stream', chunked = false, chunkSize = 16384, chunkDelayMs = 0 }) {
      const bytes = base64 !== undefined ? Buffer.from(base64, 'base64') : Buffer.from(text ?? '', 'utf8');
      fake.state.downloads.set(name, { bytes, contentType, chunked, chunkSize: Math.max(1, chunkSize), chunkDelayMs });
      return { url: `${fake.url}/downloads/${encodeURIComponent(name)}`, size: bytes.length };
    },
    // The impedance export profiles and each profile's answer: {profiles?, bodies?: {id: {text | base64, contentType}}}.
    resultExports(settings) {
      return resultRules.configureExports(fake.state, settings);
    },
    mail() {
      return fake.state.mail;
    },
    configure(settings) {
      fake.state.settings = {
        ...fake.state.settings,
        ...settings,
        compatibility: { ...fake.state.settings.compatibility, ...(settings?.compatibility ?? {}) },
      };
      return fake.state.settings;
    },
    snapshot() {
      return {
        now: world.nowIso(fake.state),
        users: fake.state.users.map(world.publicUser),
        sessions: fake.state.sessions.size,
        refreshTokens: fake.state.refreshTokens.size,
        projects: fake.state.projects,
        measurements: fake.state.measurements,
        jobs: fake.state.jobs,
        results: fake.state.results,
        files: fake.state.files.map(fileRecord),
        calibrations: fake.state.calibrations.map(({ bytes: _bytes, ...c }) => c),
        devices: fake.state.devices ?? [],
        preferences: fake.state.preferences,
        experimentProfiles: fake.state.experimentProfiles?.list ?? [],
        streams: fake.streams.size,
      };
    },
  };
}

export const controlRoutes = (controls) => ({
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
});
