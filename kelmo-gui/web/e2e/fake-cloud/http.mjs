// The fake service's HTTP pieces: answers and errors in the service's shape, who may call a route, request
// bodies (JSON and multipart forms), bearer tokens, CORS and preflights, and the one way an answer is sent.

import { parseMultipart } from './multipart.mjs';

export const API = '/api/v1/';

// The roles a route takes: `anyone` needs no token.
export const anyone = null;
export const signedIn = ['USER', 'OPERATOR', 'MANAGER', 'ADMIN'];
export const admins = ['ADMIN'];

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

export const answer = (status, body, headers) => new Answer(status, body, headers);
export const failure = (status, message, details) =>
  answer(status, { status, message, ...(details !== undefined ? { details } : {}) });

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function parseJson(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

export function bearer(headers) {
  const match = /^Bearer (.+)$/.exec(headers.authorization ?? '');
  return match ? match[1] : null;
}

export function numberOrNull(value) {
  const n = Number(value);
  return value === null || value === undefined || value === '' || !Number.isFinite(n) ? null : n;
}

export const isMultipart = (headers) => (headers['content-type'] ?? '').toLowerCase().startsWith('multipart/form-data');

// The parts of a multipart request, and `field(name)` for one of them; `denied` when the body is none.
export function formOf(ctx) {
  if (!isMultipart(ctx.headers)) return { denied: failure(415, 'Unsupported media type', 'Expected multipart/form-data.') };
  const parsed = parseMultipart(ctx.body, ctx.headers['content-type']);
  if (parsed.error) return { denied: failure(400, 'Bad request', parsed.error) };
  return { parts: parsed.parts, field: (name) => parsed.parts.find((p) => p.name === name) ?? null };
}

export function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!origin) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    Vary: 'Origin',
    'Access-Control-Expose-Headers': exposedHeaders.join(', '),
  };
}

// Every preflight is allowed, with the headers it asks for (and the private network when asked).
export function answerPreflight(req, res, cors) {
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
  res.end();
}

export function send(res, { status, body, headers: own }, headers) {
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
