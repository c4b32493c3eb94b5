// Endpoint paths under /api/v1/ with their optional query, and the request shapes the wrappers share.

import type { RequestInit } from './client';

export type Query = Record<string, string | number | boolean | null | undefined>;

export function withQuery(path: string, query: Query = {}): string {
  const parts = Object.entries(query)
    .filter(([, value]) => value !== undefined && value !== null && value !== '')
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  return parts.length ? `${path}?${parts.join('&')}` : path;
}

export const v1 = (path: string, query?: Query) => withQuery(`/api/v1/${path}`, query);
export const post = (body?: unknown): RequestInit =>
  body === undefined ? { method: 'POST' } : { method: 'POST', body: JSON.stringify(body) };
export const put = (body: unknown): RequestInit => ({ method: 'PUT', body: JSON.stringify(body) });
export const patch = (body?: unknown): RequestInit =>
  body === undefined ? { method: 'PATCH' } : { method: 'PATCH', body: JSON.stringify(body) };
export const del: RequestInit = { method: 'DELETE' };
export const enc = encodeURIComponent;

