// A loopback fake of the cloud service for browser and window tests: the REST endpoints the interface
// calls, the job event stream, multipart uploads, the desktop update feed and its downloads, CORS for the
// page's direct calls, and test controls under /__test/ (also offered in-process by startFakeCloud).
//
// This file takes a request through: CORS and preflights, the controls, the record of the request, a hold,
// a scripted answer, then the route (by API area: analysis.mjs, authRoutes, jobRoutes, projectRoutes,
// measurementRoutes, fileRoutes, adminRoutes) with the roles it needs. The world itself is state.mjs's.

import { createServer } from 'node:http';
import { adminRoutes } from './adminRoutes.mjs';
import { analysisDomain } from './analysis.mjs';
import { authRoutes } from './authRoutes.mjs';
import { controlRoutes, testControls } from './controls.mjs';
import * as sync from './desktopSync.mjs';
import { fileRoutes } from './fileRoutes.mjs';
import * as http from './http.mjs';
import { jobRoutes } from './jobRoutes.mjs';
import { measurementRoutes } from './measurementRoutes.mjs';
import { parseMultipart } from './multipart.mjs';
import { projectRoutes } from './projectRoutes.mjs';
import { changeJob, findJob, newJob, resultOf } from './records.mjs';
import * as world from './state.mjs';
import { eventStreams } from './streams.mjs';

const { answer, failure, send } = http;

export async function startFakeCloud({ port = 0, host = '127.0.0.1' } = {}) {
  // What the controls change; `state` is replaced whole by `reset`, so it is always read through `fake`.
  const fake = {
    state: world.createState(),
    recorded: [],
    scripts: [],
    holds: [], // {method?, path, waiting: [resolve]}: matching requests wait for `release`
    streams: eventStreams(),
    url: null,
  };
  let requestCount = 0;

  const authed = (ctx, roles) => {
    const found = world.userOfToken(fake.state, http.bearer(ctx.headers));
    if (found.refused) {
      const message = found.refused === 'expired' ? 'Session expired' : 'Authentication required';
      return { denied: failure(401, message) };
    }
    if (roles && !roles.includes(found.user.userRole)) return { denied: failure(403, 'Access denied') };
    return { user: found.user, token: found.session.token };
  };

  // Every change raises the job's version and is pushed to its owner's streams only (unless `silent`: then
  // only polling sees it).
  const updateJob = (job, fields, { silent = false } = {}) => {
    changeJob(fake.state, job, fields);
    if (!silent) fake.streams.push('job.updated', job, job.ownerUsername);
    return job;
  };

  const analysis = analysisDomain({
    state: () => fake.state, answer, failure, numberOrNull: http.numberOrNull,
    newJob: (ownerUsername, fields) => newJob(fake.state, ownerUsername, fields), updateJob,
    findJob: (id, user) => findJob(fake.state, id, user), resultOf: (job, fields) => resultOf(fake.state, job, fields),
    nowIso: () => world.nowIso(fake.state),
  });

  // The service's routes: [method, path pattern, roles (null: no token), handler]. The first match wins, so
  // the analysis routes come ahead of the rest, and each area keeps its own order.
  const routes = [
    ...analysis.routes.map(([method, pattern, handler]) => [method, pattern, http.signedIn, handler]),
    ...authRoutes,
    ...jobRoutes,
    ...projectRoutes,
    ...measurementRoutes,
    ...fileRoutes,
    ...adminRoutes,
  ].map(([method, pattern, roles, handler]) => ({
    method,
    roles,
    handler,
    // ":id" is a number; any other ":name" one path segment
    regex: new RegExp(`^${pattern.replace(/:id\b/g, '(?<id>\\d+)').replace(/:(\w+)/g, '(?<$1>[^/]+)')}$`),
  }));

  const controls = testControls(fake, { updateJob, analysisControls: analysis.controls });
  const controlTable = controlRoutes(controls);

  function serveDownload(ctx, res, headers) {
    const name = decodeURIComponent(ctx.path.slice('/downloads/'.length));
    const download = fake.state.downloads.get(name);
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

  function compatibilityHeaders() {
    const c = fake.state.settings.compatibility;
    requestCount += 1;
    const headers = { 'X-Kelmo-Request-Id': `fake-${requestCount}` };
    if (c.apiVersion) headers['X-Kelmo-Api-Version'] = c.apiVersion;
    if (c.serverVersion) headers['X-Kelmo-Server-Version'] = c.serverVersion;
    if (c.minimumSupportedVersion) headers['X-Kelmo-Minimum-Supported-Version'] = c.minimumSupportedVersion;
    if (c.latestVersion) headers['X-Kelmo-Latest-Version'] = c.latestVersion;
    if (c.warning) headers['X-Kelmo-Compatibility-Warning'] = c.warning;
    return headers;
  }

  function record(ctx) {
    const entry = {
      at: world.nowIso(fake.state),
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
    fake.recorded.push(entry);
  }

  async function handle(req, res) {
    const address = new URL(req.url ?? '/', 'http://fake.invalid');
    const path = address.pathname;
    const method = req.method ?? 'GET';
    const cors = http.corsHeaders(req);

    // The window's scenarios call the controls from the page's own origin: their preflight is answered below,
    // and the answers carry the CORS headers.
    if (path.startsWith('/__test/') && method !== 'OPTIONS') {
      const body = http.parseJson(await http.readBody(req));
      const control = controlTable[`${method} ${path.slice('/__test/'.length)}`];
      if (!control) return send(res, failure(404, 'Unknown test control'), cors);
      return send(res, answer(200, control(body ?? {}, address.searchParams) ?? null), cors);
    }

    if (method === 'OPTIONS') return http.answerPreflight(req, res, cors);

    const body = await http.readBody(req);
    const ctx = {
      method,
      path,
      query: address.searchParams,
      headers: req.headers,
      body,
      json: http.parseJson(body),
      multipart: http.isMultipart(req.headers),
    };
    record(ctx);
    const headers = { ...cors, ...compatibilityHeaders() };

    // A hold comes first, so that a scripted answer can be held as a real one is.
    const hold = fake.holds.find((h) => h.path === path && (!h.method || h.method === method));
    if (hold) await new Promise((resolve) => hold.waiting.push(resolve));

    const scripted = fake.scripts.find((s) => s.path === path && (!s.method || s.method === method));
    if (scripted) {
      scripted.used += 1;
      if (scripted.times > 0 && scripted.used >= scripted.times) fake.scripts = fake.scripts.filter((s) => s !== scripted);
      if (scripted.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, scripted.delayMs));
      return send(res, answer(scripted.status ?? 200, scripted.body ?? null, scripted.headers), headers);
    }

    if (path.startsWith('/downloads/') && method === 'GET') return serveDownload(ctx, res, headers);
    if (!path.startsWith(http.API)) return send(res, failure(404, 'Not found'), headers);

    const rest = path.slice(http.API.length);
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
    // The world as it is now: a reset while the request was held has replaced it.
    ctx.state = fake.state;

    if (route.roles === 'update') {
      if (fake.state.settings.updateRequiresAuth) {
        const who = authed(ctx, http.signedIn);
        if (who.denied) return send(res, who.denied, headers);
      }
    } else if (route.roles) {
      const who = authed(ctx, route.roles);
      if (who.denied) return send(res, who.denied, headers);
      ctx.user = who.user;
      ctx.token = who.token;
    }
    if (route.handler === 'stream') return fake.streams.open(ctx, res, headers);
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
  fake.url = `http://${host}:${bound.port}`;

  return {
    url: fake.url,
    port: bound.port,
    ...controls,
    close() {
      fake.streams.destroyAll();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
