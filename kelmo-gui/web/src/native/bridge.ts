// The page's one road to the native side: commands and events.
//
// Inside the desktop window the shell injects `window.__KELMO__` before any page script runs. Opened in a
// browser from `kelmo-desktop --serve`, the same calls travel over HTTP to the loopback server, with the
// per-run token that the address carries (`?token=`). Anywhere else there is no native side.

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;

// A command's arguments: one JSON object, or raw bytes (which every command that reads an argument refuses).
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

interface NativeBridge {
  invoke(command: string, args?: InvokeArgs): Promise<unknown>;
  listen(event: string, callback: EventCallback<unknown>): Promise<Unlisten>;
}

declare global {
  interface Window {
    __KELMO__?: NativeBridge;
  }
}

export type Transport = { kind: 'window' } | { kind: 'http'; token: string } | { kind: 'none' };

const TOKEN_KEY = 'kelmo_bridge_token';

// Which road to take: the injected bridge, else the loopback server when a token is known, else none.
export function chooseTransport(hasInjectedBridge: boolean, search: string, storedToken: string | null): Transport {
  if (hasInjectedBridge) return { kind: 'window' };
  const fromAddress = new URLSearchParams(search).get('token');
  const token = fromAddress && /^[0-9a-f]{32}$/.test(fromAddress) ? fromAddress : storedToken;
  return token ? { kind: 'http', token } : { kind: 'none' };
}

let cached: Transport | null = null;

function transport(): Transport {
  if (cached) return cached;
  let stored: string | null = null;
  try {
    stored = window.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    stored = null;
  }
  cached = chooseTransport(window.__KELMO__ !== undefined, window.location.search, stored);
  if (cached.kind === 'http') {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, cached.token);
    } catch {
      // storage unavailable: the token lives as long as the page
    }
  }
  return cached;
}

export function isDesktopShell(): boolean {
  return transport().kind !== 'none';
}

// The failure text of a refused HTTP call: the server sends the command's error text as a JSON string.
export function httpErrorText(status: number, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === 'string') return parsed;
  } catch {
    // not JSON: fall through
  }
  return body || `HTTP ${status}`;
}

// How a call's arguments travel to the loopback server: bytes as a raw payload, anything else as JSON.
export function httpInvokeBody(args: InvokeArgs): { contentType: string; body: string | Uint8Array<ArrayBuffer> } {
  if (args instanceof ArrayBuffer) return { contentType: 'application/octet-stream', body: new Uint8Array(args).slice() };
  if (ArrayBuffer.isView(args)) {
    const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength).slice();
    return { contentType: 'application/octet-stream', body: bytes };
  }
  return { contentType: 'application/json', body: JSON.stringify(args) };
}

// The request that reads a preview or pool file straight from disk, for a worker that parses it: the native
// side's file route (the loopback server's, with the token, or the window's page scheme). A refusal answers
// a status other than 200 with its text as a JSON string. Null where there is no native side.
export function pageFileRequest(path: string): { url: string; init: RequestInit } | null {
  const road = transport();
  if (road.kind === 'none') return null;
  const url = new URL(`/bridge/file?path=${encodeURIComponent(path)}`, window.location.href).href;
  return { url, init: road.kind === 'http' ? { headers: { 'X-Kelmo-Bridge-Token': road.token } } : {} };
}

export async function invoke<T>(command: string, args: InvokeArgs = {}): Promise<T> {
  const road = transport();
  if (road.kind === 'window') return (await window.__KELMO__!.invoke(command, args)) as T;
  if (road.kind === 'none') throw 'the desktop application is not available';
  const { contentType, body } = httpInvokeBody(args);
  const response = await fetch(`/bridge/invoke/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': contentType, 'X-Kelmo-Bridge-Token': road.token },
    body,
  });
  const text = await response.text();
  if (response.status !== 200) throw httpErrorText(response.status, text);
  return JSON.parse(text) as T;
}

let source: EventSource | null = null;
let opened: Promise<void> | null = null;
// Called each time the stream opens again after a break: what was sent while it was down is lost.
const reopened = new Set<() => void>();

function eventStream(token: string): EventSource {
  if (source) return source;
  const stream = new EventSource(`/bridge/events?token=${encodeURIComponent(token)}`);
  source = stream;
  let first = true;
  opened = new Promise((resolve) =>
    stream.addEventListener('open', () => {
      if (first) {
        first = false;
        resolve();
        return;
      }
      for (const again of Array.from(reopened)) again();
    }),
  );
  return stream;
}

// Follows an event. Events are never replayed: one sent before the listener is live (registered, and over
// HTTP the stream open, which the server answers only once it has subscribed) or while the stream is down
// is lost. A caller that shows a state read once and then kept current by the event passes `resync`, which
// re-reads it: it is called once the listener is live and again after every reopening of the stream.
export async function listen<T>(event: string, callback: EventCallback<T>, resync?: () => void): Promise<Unlisten> {
  const road = transport();
  if (road.kind === 'window') {
    const stop = await window.__KELMO__!.listen(event, callback as EventCallback<unknown>);
    resync?.();
    return stop;
  }
  if (road.kind === 'none') return () => {};
  const stream = eventStream(road.token);
  const handler = (message: MessageEvent<string>) => callback({ event, payload: JSON.parse(message.data) as T });
  stream.addEventListener(event, handler as EventListener);
  await opened;
  const again = resync ? () => resync() : null;
  if (again) {
    reopened.add(again);
    again();
  }
  return () => {
    stream.removeEventListener(event, handler as EventListener);
    if (again) reopened.delete(again);
  };
}
