// The interface's only road to the cloud service: base address, JSON/text/byte calls (through the native
// proxy inside the desktop shell), client headers, compatibility headers, uploads, the job event stream and
// one wrapper per endpoint and per local-store command.

import { invoke, isDesktopShell as bridgePresent } from './bridge';
import { localStore, storageKeys, type KeyValueStorage } from './storageKeys';

// The default address of the cloud service (https, no path); the host is the native build's setting.
declare const __KELMO_SERVICE_HOST__: string;
export const serviceAddress = `https://${__KELMO_SERVICE_HOST__}`;

export const appVersion = '0.0.3';
export const buildString = '0.0.3+20260606.2039.5aa8f9e';

export function makeClientVersion(version: string, build: string): string {
  if (build.startsWith(`${version}+`)) return build;
  if (build === 'dev') return `${version}+dev`;
  return `${version}+${build}`;
}

export const clientVersion = makeClientVersion(appVersion, buildString);

export const clientHeaders: ReadonlyArray<[string, string]> = [
  ['X-Kelmo-Client-Type', 'desktop'],
  ['X-Kelmo-Client-Version', clientVersion],
  ['X-Kelmo-Client-Platform', 'windows'],
  ['X-Kelmo-Client-Channel', 'beta'],
];

export function isDesktopShell(): boolean {
  return bridgePresent();
}

// ---------------------------------------------------------------------------------------------------------
// Base address

function hostOf(address: string): string | null {
  try {
    return new URL(address).host;
  } catch {
    return null;
  }
}

// The accepted override, or null when the stored text must be dropped.
export function acceptedOverride(stored: string, service: string): string | null {
  let url: URL;
  try {
    url = new URL(stored);
  } catch {
    return null;
  }
  const local = ['localhost', '127.0.0.1', '[::1]'].includes(url.hostname);
  if (url.protocol === 'https:' && url.hostname === new URL(service).hostname) return stored;
  if ((url.protocol === 'http:' || url.protocol === 'https:') && local) return stored;
  return null;
}

export function resolveBaseUrl(storage: KeyValueStorage | null, service: string = serviceAddress): string {
  if (!storage) return service;
  const raw = storage.getItem(storageKeys.apiBaseUrl);
  const trimmed = (raw ?? '').trim().replace(/\/+$/, '');
  if (!trimmed) return service;
  const accepted = acceptedOverride(trimmed, service);
  if (accepted === null) {
    storage.removeItem(storageKeys.apiBaseUrl);
    return service;
  }
  return accepted;
}

export function apiBaseUrl(): string {
  return resolveBaseUrl(localStore());
}

// ---------------------------------------------------------------------------------------------------------
// Errors

// A failed call. `status` is the HTTP status when the service answered at all, so rules about 401/403, 404
// and 409 do not depend on the body's wording.
export class ApiError extends Error {
  readonly status: number | null;
  constructor(message: string, status: number | null = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export function statusOf(error: unknown): number | null {
  return error instanceof ApiError ? error.status : null;
}

function failureMessage(status: number, statusText: string, body: string): string {
  return body !== '' ? body : `${status} ${statusText}`;
}

export function errorText(error: unknown): string {
  let message: string;
  if (error instanceof Error) message = error.message;
  else if (typeof error === 'string') message = error;
  else return 'Request failed';
  if (!message) return 'Request failed';
  try {
    const parsed: unknown = JSON.parse(message);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const { details, message: inner } = parsed as { details?: unknown; message?: unknown };
      if (typeof details === 'string' && details !== '') return details;
      if (typeof inner === 'string' && inner !== '') return inner;
    }
  } catch {
    // not JSON: the message itself
  }
  return message;
}

// The error text contains one of the markers (any case), or the status is one of the codes.
export function failedWith(error: unknown, statuses: number[], markers: string[]): boolean {
  const status = statusOf(error);
  if (status !== null && statuses.includes(status)) return true;
  const text = errorText(error).toLowerCase();
  const raw = (error instanceof Error ? error.message : String(error ?? '')).toLowerCase();
  return markers.some((m) => text.includes(m.toLowerCase()) || raw.includes(m.toLowerCase()));
}

// ---------------------------------------------------------------------------------------------------------
// Compatibility headers

export interface CompatibilityDiagnostics {
  requestId?: string;
  apiVersion?: string;
  serverVersion?: string;
  minimumSupportedVersion?: string;
  latestVersion?: string;
  warning?: string;
  observedAt: string;
  path: string;
}

type HeaderLookup = (name: string) => string | undefined;
type CompatibilityListener = (record: CompatibilityDiagnostics) => void;

let latest: CompatibilityDiagnostics | null = null;
const listeners = new Set<CompatibilityListener>();

export function latestCompatibility(): CompatibilityDiagnostics | null {
  return latest;
}

export function subscribeCompatibility(listener: CompatibilityListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function pairLookup(pairs: ReadonlyArray<[string, string]>): HeaderLookup {
  return (name) => pairs.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
}

// Builds the record a response gives, or null when it carries nothing informative.
export function compatibilityFrom(lookup: HeaderLookup, path: string, now: Date): CompatibilityDiagnostics | null {
  const record: CompatibilityDiagnostics = {
    requestId: lookup('X-Kelmo-Request-Id'),
    apiVersion: lookup('X-Kelmo-Api-Version'),
    serverVersion: lookup('X-Kelmo-Server-Version'),
    minimumSupportedVersion: lookup('X-Kelmo-Minimum-Supported-Version'),
    latestVersion: lookup('X-Kelmo-Latest-Version'),
    warning: lookup('X-Kelmo-Compatibility-Warning'),
    observedAt: now.toISOString(),
    path,
  };
  const informative = [record.requestId, record.apiVersion, record.serverVersion, record.warning].some(
    (v) => v !== undefined,
  );
  return informative ? record : null;
}

export function recordCompatibility(lookup: HeaderLookup, path: string): void {
  const record = compatibilityFrom(lookup, path, new Date());
  if (!record) return;
  latest = record;
  for (const listener of [...listeners]) listener(record);
}

// ---------------------------------------------------------------------------------------------------------
// Bytes and base64

const SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + SLICE));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function base64ToBlob(text: string, type: string): Blob {
  return new Blob([base64ToBytes(text) as BlobPart], { type });
}

// ---------------------------------------------------------------------------------------------------------
// Requests

export type RequestBody = string | Uint8Array | ArrayBuffer | Blob | FormData;

export interface RequestInit {
  method?: string;
  headers?: Record<string, string> | Array<[string, string]>;
  body?: RequestBody;
}

export interface ApiProxyResponse {
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  body: string;
  bodyBase64: string;
}

type Kind = 'json' | 'text' | 'binary';

function buildHeaders(init: RequestInit, token: string, kind: Kind): Headers {
  const headers = new Headers(init.headers ?? {});
  const callerType = headers.has('Content-Type');
  for (const [name, value] of clientHeaders) headers.set(name, value);
  if (kind === 'json') {
    headers.set('Accept', 'application/json');
    if (!(init.body instanceof FormData) && !callerType) headers.set('Content-Type', 'application/json');
  }
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return headers;
}

async function proxyBody(body: RequestBody | undefined): Promise<{ body?: string; bodyBase64?: string }> {
  if (body === undefined) return {};
  if (body instanceof FormData) throw new ApiError('Desktop multipart requests must use the native upload path.');
  if (typeof body === 'string') return { body };
  if (body instanceof Uint8Array) return { bodyBase64: bytesToBase64(body) };
  if (body instanceof ArrayBuffer) return { bodyBase64: bytesToBase64(new Uint8Array(body)) };
  if (body instanceof Blob) return { bodyBase64: bytesToBase64(new Uint8Array(await body.arrayBuffer())) };
  throw new ApiError('Unsupported desktop API request body.');
}

async function viaProxy(path: string, init: RequestInit, headers: Headers): Promise<ApiProxyResponse> {
  const payload = await proxyBody(init.body);
  const pairs: Array<[string, string]> = [];
  headers.forEach((value, name) => pairs.push([name, value]));
  try {
    return await invoke<ApiProxyResponse>('api_proxy_request', {
      request: { method: init.method ?? 'GET', url: `${apiBaseUrl()}${path}`, headers: pairs, ...payload },
    });
  } catch (error) {
    throw new ApiError(typeof error === 'string' ? error : errorText(error));
  }
}

function ensureOk(status: number, statusText: string, body: string): void {
  if (status < 200 || status > 299) throw new ApiError(failureMessage(status, statusText, body), status);
}

async function direct(path: string, init: RequestInit, headers: Headers): Promise<Response> {
  const response = await fetch(`${apiBaseUrl()}${path}`, {
    method: init.method ?? 'GET',
    headers,
    body: init.body as BodyInit | undefined,
  });
  if (!response.ok) {
    const body = await response.text();
    throw new ApiError(failureMessage(response.status, response.statusText, body), response.status);
  }
  recordCompatibility((name) => response.headers.get(name) ?? undefined, path);
  return response;
}

export async function requestJson<T = unknown>(path: string, init: RequestInit = {}, token = ''): Promise<T> {
  const headers = buildHeaders(init, token, 'json');
  if (isDesktopShell()) {
    const answer = await viaProxy(path, init, headers);
    recordCompatibility(pairLookup(answer.headers), path);
    ensureOk(answer.status, answer.statusText, answer.body);
    if (answer.status === 204) return null as T;
    return JSON.parse(answer.body) as T;
  }
  const response = await direct(path, init, headers);
  if (response.status === 204) return null as T;
  return JSON.parse(await response.text()) as T;
}

export async function requestText(path: string, init: RequestInit = {}, token = ''): Promise<string> {
  const headers = buildHeaders(init, token, 'text');
  if (isDesktopShell()) {
    const answer = await viaProxy(path, init, headers);
    recordCompatibility(pairLookup(answer.headers), path);
    ensureOk(answer.status, answer.statusText, answer.body);
    return answer.body;
  }
  return (await direct(path, init, headers)).text();
}

export async function requestBinary(path: string, init: RequestInit = {}, token = ''): Promise<Blob> {
  const headers = buildHeaders(init, token, 'binary');
  if (isDesktopShell()) {
    const answer = await viaProxy(path, init, headers);
    recordCompatibility(pairLookup(answer.headers), path);
    ensureOk(answer.status, answer.statusText, answer.body);
    return base64ToBlob(answer.bodyBase64, pairLookup(answer.headers)('content-type') ?? '');
  }
  return (await direct(path, init, headers)).blob();
}

// ---------------------------------------------------------------------------------------------------------
// Uploads

interface NativeUpload {
  path: string;
  token: string;
  partName?: string;
  fileName: string;
  mimeType: string | null;
  bytes: Uint8Array;
  folder: string | null;
  fields: Array<[string, string]>;
}

async function nativeUpload<T>(upload: NativeUpload): Promise<T> {
  let answer: ApiProxyResponse;
  try {
    answer = await invoke<ApiProxyResponse>('api_upload_file', {
      request: {
        url: `${apiBaseUrl()}${upload.path}`,
        token: upload.token,
        headers: [...clientHeaders, ['Accept', 'application/json']],
        ...(upload.partName ? { partName: upload.partName } : {}),
        fileName: upload.fileName,
        mimeType: upload.mimeType,
        dataBase64: bytesToBase64(upload.bytes),
        folder: upload.folder,
        fields: upload.fields,
      },
    });
  } catch (error) {
    throw new ApiError(typeof error === 'string' ? error : errorText(error));
  }
  recordCompatibility(pairLookup(answer.headers), upload.path);
  ensureOk(answer.status, answer.statusText, answer.body);
  return JSON.parse(answer.body) as T;
}

export interface DesktopSyncAnswer {
  cloudMeasurementId: number;
  measurement?: unknown;
  sourceDataPath?: string;
}

export async function syncDesktopMeasurement(
  token: string,
  metadata: unknown,
  fileName: string,
  jsonText: string,
): Promise<DesktopSyncAnswer> {
  const path = '/api/v1/desktop/measurements/sync';
  if (isDesktopShell()) {
    return nativeUpload({
      path,
      token,
      partName: 'sourceJson',
      fileName,
      mimeType: 'application/json',
      bytes: new TextEncoder().encode(jsonText),
      folder: null,
      fields: [['metadata', JSON.stringify(metadata)]],
    });
  }
  const form = new FormData();
  form.append('metadata', JSON.stringify(metadata));
  form.append('sourceJson', new Blob([jsonText], { type: 'application/json' }), fileName);
  return requestJson(path, { method: 'POST', body: form }, token);
}

export async function uploadFile(token: string, file: File, folder?: string | null): Promise<unknown> {
  const path = '/api/v1/files/upload';
  const trimmed = (folder ?? '').trim();
  if (isDesktopShell()) {
    return nativeUpload({
      path,
      token,
      fileName: file.name,
      mimeType: file.type || null,
      bytes: new Uint8Array(await file.arrayBuffer()),
      folder: trimmed || null,
      fields: [],
    });
  }
  const form = new FormData();
  form.append('file', file);
  if (trimmed) form.append('folder', trimmed);
  return requestJson(path, { method: 'POST', body: form }, token);
}

export interface CalibrationUpload {
  serialNumber: string;
  file: File;
  calibrationVersion: string;
  activate: boolean;
  deviceModel?: string;
  displayName?: string;
  ownerUsername?: string;
  effectiveFrom?: string;
  expiresAt?: string;
  metadataJson?: string;
}

const optionalCalibrationFields = [
  'deviceModel',
  'displayName',
  'ownerUsername',
  'effectiveFrom',
  'expiresAt',
  'metadataJson',
] as const;

export function calibrationFields(upload: CalibrationUpload): Array<[string, string]> {
  const fields: Array<[string, string]> = [
    ['calibrationVersion', upload.calibrationVersion],
    ['activate', upload.activate ? 'true' : 'false'],
  ];
  for (const name of optionalCalibrationFields) {
    const value = (upload[name] ?? '').trim();
    if (value) fields.push([name, value]);
  }
  return fields;
}

export async function uploadCalibration(token: string, upload: CalibrationUpload): Promise<unknown> {
  const path = `/api/v1/admin/devices/${encodeURIComponent(upload.serialNumber.trim())}/calibrations`;
  const fields = calibrationFields(upload);
  if (isDesktopShell()) {
    return nativeUpload({
      path,
      token,
      fileName: upload.file.name,
      mimeType: upload.file.type || 'application/json',
      bytes: new Uint8Array(await upload.file.arrayBuffer()),
      folder: null,
      fields,
    });
  }
  const form = new FormData();
  form.append('file', upload.file);
  for (const [name, value] of fields) form.append(name, value);
  return requestJson(path, { method: 'POST', body: form }, token);
}

// ---------------------------------------------------------------------------------------------------------
// The job event stream

export type JobStreamEvent = { type: 'connected' } | { type: 'job.updated'; job: unknown };

export function parseEventBlock(block: string): JobStreamEvent | null {
  let event = 'message';
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') event = value;
    else if (field === 'data') data.push(value);
  }
  if (event === 'connected') return { type: 'connected' };
  if (event === 'job.updated' && data.length > 0) return { type: 'job.updated', job: JSON.parse(data.join('\n')) };
  return null;
}

// Splits a growing text buffer into complete blocks; gives the blocks and what is left over.
export function takeEventBlocks(buffer: string): { blocks: string[]; rest: string } {
  let text = buffer.replace(/\r\n/g, '\n');
  const blocks: string[] = [];
  let cut = text.indexOf('\n\n');
  while (cut >= 0) {
    blocks.push(text.slice(0, cut));
    text = text.slice(cut + 2);
    cut = text.indexOf('\n\n');
  }
  return { blocks, rest: text };
}

// Reads a sequence of text chunks the way the stream reader does; gives every event in order.
export function parseEventChunks(chunks: string[]): JobStreamEvent[] {
  const events: JobStreamEvent[] = [];
  let buffer = '';
  const deliver = (block: string) => {
    const parsed = parseEventBlock(block);
    if (parsed) events.push(parsed);
  };
  for (const chunk of chunks) {
    const { blocks, rest } = takeEventBlocks(buffer + chunk);
    blocks.forEach(deliver);
    buffer = rest;
  }
  const tail = buffer.replace(/\r\n/g, '\n');
  if (tail.trim() !== '') deliver(tail);
  return events;
}

export async function streamJobEvents(
  token: string,
  onEvent: (event: JobStreamEvent) => void,
  signal: AbortSignal,
): Promise<void> {
  const path = '/api/v1/jobs/events';
  const headers = new Headers();
  for (const [name, value] of clientHeaders) headers.set(name, value);
  headers.set('Accept', 'text/event-stream');
  headers.set('Authorization', `Bearer ${token}`);
  const response = await fetch(`${apiBaseUrl()}${path}`, { headers, signal });
  recordCompatibility((name) => response.headers.get(name) ?? undefined, path);
  if (!response.ok) {
    const body = await response.text();
    throw new ApiError(failureMessage(response.status, response.statusText, body), response.status);
  }
  if (!response.body) throw new ApiError('Job event stream is not available in this browser');
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  const deliver = (block: string) => {
    const parsed = parseEventBlock(block);
    if (parsed) onEvent(parsed);
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const { blocks, rest } = takeEventBlocks(buffer + decoder.decode(value, { stream: true }));
    blocks.forEach(deliver);
    buffer = rest;
  }
  const tail = (buffer + decoder.decode()).replace(/\r\n/g, '\n');
  if (tail.trim() !== '') deliver(tail);
}

// Keeps one job event stream open while a token exists: reconnects 3 s after a stream ends or fails.
export function keepJobEventsOpen(
  token: string,
  onJob: (job: unknown) => void,
  timers: { set: (fn: () => void, ms: number) => unknown; clear: (handle: unknown) => void } = {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
  stream: typeof streamJobEvents = streamJobEvents,
): () => void {
  let controller: AbortController | null = null;
  let timer: unknown = null;
  let stopped = false;
  const schedule = () => {
    if (stopped || timer !== null) return;
    timer = timers.set(() => {
      timer = null;
      connect();
    }, 3000);
  };
  const connect = () => {
    if (stopped) return;
    controller?.abort();
    const own = new AbortController();
    controller = own;
    stream(token, (event) => event.type === 'job.updated' && onJob(event.job), own.signal).then(
      () => schedule(),
      () => {
        if (!own.signal.aborted) schedule();
      },
    );
  };
  connect();
  return () => {
    stopped = true;
    if (timer !== null) timers.clear(timer);
    timer = null;
    controller?.abort();
  };
}

// ---------------------------------------------------------------------------------------------------------
// Endpoints

type Query = Record<string, string | number | boolean | null | undefined>;

export function withQuery(path: string, query: Query = {}): string {
  const parts = Object.entries(query)
    .filter(([, value]) => value !== undefined && value !== null && value !== '')
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  return parts.length ? `${path}?${parts.join('&')}` : path;
}

const v1 = (path: string, query?: Query) => withQuery(`/api/v1/${path}`, query);
const post = (body?: unknown): RequestInit =>
  body === undefined ? { method: 'POST' } : { method: 'POST', body: JSON.stringify(body) };
const put = (body: unknown): RequestInit => ({ method: 'PUT', body: JSON.stringify(body) });
const patch = (body?: unknown): RequestInit =>
  body === undefined ? { method: 'PATCH' } : { method: 'PATCH', body: JSON.stringify(body) };
const del: RequestInit = { method: 'DELETE' };
const enc = encodeURIComponent;

export const api = {
  desktopLogin: (body: { username: string; password: string; deviceId: string; deviceName: string }) =>
    requestJson<Record<string, unknown>>(v1('auth/desktop-login'), post(body)),
  login: (body: { username: string; password: string }) =>
    requestJson<Record<string, unknown>>(v1('auth/login'), post(body)),
  desktopRefresh: (body: { refreshToken: string; deviceId: string; deviceName: string }) =>
    requestJson<Record<string, unknown>>(v1('auth/desktop-refresh'), post(body)),
  requestPasswordReset: (identifier: string) =>
    requestJson<{ message?: string }>(v1('auth/password-reset/request'), post({ identifier })),
  confirmPasswordReset: (token: string, newPassword: string) =>
    requestJson<{ message?: string }>(v1('auth/password-reset/confirm'), post({ token, newPassword })),
  capabilities: () => requestJson<Capabilities>(v1('capabilities')),
  currentUser: (t: string) => requestJson<Record<string, unknown>>(v1('users/me'), {}, t),
  computeServers: (t: string, status?: string) => requestJson(v1('compute-servers', { status }), {}, t),
  availableComputeServers: (t: string, status?: string) =>
    requestJson(v1('compute-servers/available', { status }), {}, t),
  preferences: (t: string) => requestJson(v1('preferences'), {}, t),
  savePreferences: (t: string, body: unknown) => requestJson(v1('preferences'), put(body), t),
  jobs: (t: string, status?: string) => requestJson(v1('jobs', { status }), {}, t),
  createJob: (t: string, body: unknown) => requestJson(v1('jobs'), post(body), t),
  job: (t: string, id: number) => requestJson(v1(`jobs/${id}`), {}, t),
  cancelJob: (t: string, id: number) =>
    requestJson(v1(`jobs/${id}/cancel`), post({ reason: 'Cancelled from desktop app' }), t),
  queueSummary: (t: string, runMode?: string, computeServerId?: number | null) =>
    requestJson(v1('jobs/queue-summary', { runMode, computeServerId }), {}, t),
  experimentProfiles: (t: string) => requestJson(v1('experiment-profiles'), {}, t),
  copyExperimentProfile: (t: string, id: number, body: unknown = {}) =>
    requestJson(v1(`experiment-profiles/${id}/copy`), post(body), t),
  saveExperimentProfile: (t: string, id: number, body: unknown) =>
    requestJson(v1(`experiment-profiles/${id}`), put(body), t),
  archiveExperimentProfile: (t: string, id: number) =>
    requestJson(v1(`experiment-profiles/${id}/archive`), patch(), t),
  makeGlobalDefaultProfile: (t: string, id: number) =>
    requestJson(v1(`experiment-profiles/${id}/global-default`), patch(), t),
  results: (t: string, query: { jobId?: number; measurementId?: number; mode?: string } = {}) =>
    requestJson(v1('results', query), {}, t),
  result: (t: string, runId: string) => requestJson(v1(`results/${enc(runId)}`), {}, t),
  exportProfiles: (t: string, kind = 'impedance') => requestJson(v1('results/export-profiles', { kind }), {}, t),
  impedanceExport: (t: string, runId: string, profile: string) =>
    requestBinary(v1(`results/${enc(runId)}/exports/impedance`, { profile }), {}, t),
  files: (t: string, kind?: string) => requestJson(v1('files', { kind }), {}, t),
  fileContent: (t: string, path: string) => requestText(v1('files/content', { path }), {}, t),
  fileRaw: (t: string, path: string) => requestBinary(v1('files/raw', { path }), {}, t),
  deleteFile: (t: string, path: string) => requestJson(v1('files', { path }), del, t),
  measurements: (t: string, query: { projectId?: number; projectState?: string; state?: string } = {}) =>
    requestJson(v1('measurements', query), {}, t),
  createMeasurement: (t: string, body: unknown) => requestJson(v1('measurements'), post(body), t),
  bulkUpdateMeasurements: (t: string, updates: unknown[]) =>
    requestJson(v1('measurements/bulk'), patch({ updates }), t),
  updateMeasurement: (t: string, id: number, body: unknown) => requestJson(v1(`measurements/${id}`), put(body), t),
  saveMeasurementMetadata: (t: string, id: number, body: unknown) =>
    requestJson(v1(`measurements/${id}/metadata`), patch(body), t),
  attachPhoto: (t: string, id: number, filePath: string, sortOrder: number) =>
    requestJson(v1(`measurements/${id}/photos`), post({ filePath, sortOrder }), t),
  detachPhoto: (t: string, id: number, filePath: string) =>
    requestJson(v1(`measurements/${id}/photos`, { filePath }), del, t),
  trashMeasurement: (t: string, id: number) => requestJson(v1(`measurements/${id}`), del, t),
  restoreMeasurement: (t: string, id: number) => requestJson(v1(`measurements/${id}/restore`), post(), t),
  deleteMeasurementPermanently: (t: string, id: number) =>
    requestJson(v1(`measurements/${id}/permanent`, { confirm: true }), del, t),
  queueExperimentRuns: (t: string, id: number, profileIds: number[]) =>
    requestJson(v1(`measurements/${id}/experiment-runs`), post({ profileIds }), t),
  runMissingAnalyses: (
    t: string,
    body: { computeServerId: number | null; epochs: number; learningRate: number; freqMin: number; freqMax: number },
  ) => requestJson(v1('measurements/run-missing-analyses'), post(body), t),
  clearStandardAnalyses: (t: string) =>
    requestJson<{ deletedJobsCount: number; deletedResultsCount: number }>(v1('measurements/standard-analyses'), del, t),
  projects: (t: string, state?: string) => requestJson(v1('projects', { state }), {}, t),
  createProject: (t: string, name: string) => requestJson(v1('projects'), post({ name }), t),
  updateProject: (
    t: string,
    id: number,
    body: {
      name: string;
      description: string | null;
      customerName: string | null;
      siteName: string | null;
      notes: string | null;
      parentProjectId: number | null;
    },
  ) => requestJson(v1(`projects/${id}`), put(body), t),
  setProjectParent: (t: string, id: number, parentProjectId: number | null) =>
    requestJson(v1(`projects/${id}/parent`), patch({ parentProjectId }), t),
  archiveProject: (t: string, id: number) => requestJson(v1(`projects/${id}/archive`), patch(), t),
  unarchiveProject: (t: string, id: number) => requestJson(v1(`projects/${id}/unarchive`), patch(), t),
  deleteProject: (t: string, id: number) => requestJson(v1(`projects/${id}`), del, t),
  projectMembers: (t: string, id: number) => requestJson(v1(`projects/${id}/members`), {}, t),
  addProjectMember: (t: string, id: number, username: string, role: string) =>
    requestJson(v1(`projects/${id}/members`), post({ username, role }), t),
  changeProjectMember: (t: string, id: number, userId: number, role: string) =>
    requestJson(v1(`projects/${id}/members/${userId}`), patch({ role }), t),
  removeProjectMember: (t: string, id: number, userId: number) =>
    requestJson(v1(`projects/${id}/members/${userId}`), del, t),
  adminUsers: (t: string) => requestJson(v1('admin/users'), {}, t),
  createUser: (
    t: string,
    body: { username: string; password: string; email: string; userMembership: string; userRole: string },
  ) => requestJson(v1('admin/users'), post(body), t),
  changeUserAccess: (t: string, id: number, body: { email: string; userMembership: string; userRole: string }) =>
    requestJson(v1(`admin/users/${id}`), patch(body), t),
  deleteUser: (t: string, id: number) => requestJson(v1(`admin/users/${id}`, { confirm: true }), del, t),
  devices: (t: string, query: string, limit: number) =>
    requestJson(v1('admin/devices', { query: query.trim() || undefined, limit }), {}, t),
  deviceCalibrations: (t: string, serial: string) => requestJson(v1(`admin/devices/${enc(serial)}/calibrations`), {}, t),
  activateCalibration: (t: string, serial: string, id: number) =>
    requestJson(v1(`admin/devices/${enc(serial)}/calibrations/${id}/activate`), patch(), t),
  deactivateCalibration: (t: string, serial: string, id: number) =>
    requestJson(v1(`admin/devices/${enc(serial)}/calibrations/${id}/deactivate`), patch(), t),
};

export interface Capabilities {
  features?: Record<string, unknown>;
  [member: string]: unknown;
}

// ---------------------------------------------------------------------------------------------------------
// Local-store commands

type Owner = string | null;

export const localStoreCommands = {
  list: (ownerUsername: Owner) => invoke('list_local_measurements', { request: { ownerUsername } }),
  importPath: (request: Record<string, unknown>) => invoke('import_local_measurement_path', { request }),
  rename: (ownerUsername: Owner, path: string, displayName: string) =>
    invoke('rename_local_measurement', { request: { ownerUsername, path, displayName } }),
  assign: (
    ownerUsername: Owner,
    paths: string[],
    targetProjectId: string | null,
    targetProjectPathSnapshot: string | null = null,
  ) =>
    invoke('assign_local_measurements', {
      request: { ownerUsername, paths, targetProjectId, targetProjectPathSnapshot },
    }),
  delete: (ownerUsername: Owner, paths: string[]) =>
    invoke('delete_local_measurements', { request: { ownerUsername, paths } }),
  markUploading: (ownerUsername: Owner, path: string) =>
    invoke('mark_local_measurement_uploading', { request: { ownerUsername, path } }),
  markUploaded: (ownerUsername: Owner, path: string, cloudMeasurementId: string) =>
    invoke('mark_local_measurement_uploaded', { request: { ownerUsername, path, cloudMeasurementId } }),
  markUploadFailed: (ownerUsername: Owner, path: string, error: string, conflict = false) =>
    invoke('mark_local_measurement_upload_failed', { request: { ownerUsername, path, error, conflict } }),
  syncProjectSnapshots: (ownerUsername: Owner, projects: unknown[]) =>
    invoke('sync_project_snapshots', { request: { ownerUsername, projects } }),
  listProjectSnapshots: (ownerUsername: Owner) => invoke('list_project_snapshots', { request: { ownerUsername } }),
  desktopSyncStatus: () => invoke('desktop_sync_status'),
  requestDesktopSync: () => invoke('request_desktop_sync'),
};

export { hostOf };
