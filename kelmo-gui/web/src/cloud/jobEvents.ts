// The analysis-job event stream: reading its blocks, following it, and keeping one open while signed in.

import { knownApiBaseUrl } from './address';
import { recordCompatibility } from './compatibility';
import { ApiError, failureMessage, statusOf } from './errors';
import { clientHeaders } from './version';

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
function takeEventBlocks(buffer: string): { blocks: string[]; rest: string } {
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

// Reads a stream's bytes to its end and hands on every event in order: a block may come split across
// chunks (a character too), and the last one may end without its blank line.
export async function readEventStream(body: ReadableStream<Uint8Array>, onEvent: (event: JobStreamEvent) => void): Promise<void> {
  const reader = body.getReader();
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
  const response = await fetch(`${await knownApiBaseUrl()}${path}`, { headers, signal });
  recordCompatibility((name) => response.headers.get(name) ?? undefined, path);
  if (!response.ok) {
    const body = await response.text();
    throw new ApiError(failureMessage(response.status, response.statusText, body), response.status);
  }
  if (!response.body) throw new ApiError('Job event stream is not available in this browser');
  await readEventStream(response.body, onEvent);
}

// Keeps one job event stream open while a token exists: reconnects 3 s after a stream ends or fails, a
// refused one included. A 401 also calls `onRefused`, so the session is renewed (a new token opens a new
// stream) or ended; a 403 leaves the session as it is.
export function keepJobEventsOpen(
  token: string,
  onJob: (job: unknown) => void,
  onRefused: () => void = () => {},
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
      (error: unknown) => {
        if (own.signal.aborted) return;
        if (statusOf(error) === 401) onRefused();
        schedule();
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

