// The three request helpers (JSON, text, bytes): inside the desktop shell through the native proxy, in a
// browser straight to the service; client headers out, compatibility headers back.

import { isDesktopShell } from '../native/bridge';
import { proxyRequest } from '../native/cloudProxy';
import type { ApiProxyResponse } from '../native/records.generated';
import { knownApiBaseUrl } from './address';
import { base64ToBlob, bytesToBase64 } from './base64';
import { pairLookup, recordCompatibility } from './compatibility';
import { ApiError, errorText, failureMessage } from './errors';
import { withSessionRecovery } from './sessionRecovery';
import { clientHeaders } from './version';

export type RequestBody = string | Uint8Array | ArrayBuffer | Blob | FormData;

export interface RequestInit {
  method?: string;
  headers?: Record<string, string> | Array<[string, string]>;
  body?: RequestBody;
}

export type RequestKind = 'json' | 'text' | 'binary';

// The text call is the JSON call without the default content type: it asks for JSON too, so the service
// answers it (and its errors) as it answers the JSON call. Only the byte call takes whatever the file is.
export function buildHeaders(init: RequestInit, token: string, kind: RequestKind): Headers {
  const headers = new Headers(init.headers ?? {});
  const callerType = headers.has('Content-Type');
  for (const [name, value] of clientHeaders) headers.set(name, value);
  if (kind !== 'binary') headers.set('Accept', 'application/json');
  if (kind === 'json' && !(init.body instanceof FormData) && !callerType) headers.set('Content-Type', 'application/json');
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
    return await proxyRequest({ method: init.method ?? 'GET', url: `${await knownApiBaseUrl()}${path}`, headers: pairs, ...payload });
  } catch (error) {
    throw new ApiError(typeof error === 'string' ? error : errorText(error));
  }
}

// A proxied answer outside 200..299 fails as a direct one does.
export function ensureOk(status: number, statusText: string, body: string): void {
  if (status < 200 || status > 299) throw new ApiError(failureMessage(status, statusText, body), status);
}

async function direct(path: string, init: RequestInit, headers: Headers): Promise<Response> {
  const response = await fetch(`${await knownApiBaseUrl()}${path}`, {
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

// Each request helper repeats a call once after a 401 when the session could be renewed.
export const requestJson = <T = unknown>(path: string, init: RequestInit = {}, token = ''): Promise<T> =>
  withSessionRecovery(token, (current) => jsonOnce<T>(path, init, current));
export const requestText = (path: string, init: RequestInit = {}, token = ''): Promise<string> =>
  withSessionRecovery(token, (current) => textOnce(path, init, current));
export const requestBinary = (path: string, init: RequestInit = {}, token = ''): Promise<Blob> =>
  withSessionRecovery(token, (current) => binaryOnce(path, init, current));

// A call that must never renew the session on a 401: the logout itself.
export const requestJsonOnce = <T = unknown>(path: string, init: RequestInit = {}, token = ''): Promise<T> =>
  jsonOnce<T>(path, init, token);

async function jsonOnce<T>(path: string, init: RequestInit, token: string): Promise<T> {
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

async function textOnce(path: string, init: RequestInit, token: string): Promise<string> {
  const headers = buildHeaders(init, token, 'text');
  if (isDesktopShell()) {
    const answer = await viaProxy(path, init, headers);
    recordCompatibility(pairLookup(answer.headers), path);
    ensureOk(answer.status, answer.statusText, answer.body);
    return answer.body;
  }
  return (await direct(path, init, headers)).text();
}

async function binaryOnce(path: string, init: RequestInit, token: string): Promise<Blob> {
  const headers = buildHeaders(init, token, 'binary');
  if (isDesktopShell()) {
    const answer = await viaProxy(path, init, headers);
    recordCompatibility(pairLookup(answer.headers), path);
    ensureOk(answer.status, answer.statusText, answer.body);
    return base64ToBlob(answer.bodyBase64, pairLookup(answer.headers)('content-type') ?? '');
  }
  return (await direct(path, init, headers)).blob();
}

