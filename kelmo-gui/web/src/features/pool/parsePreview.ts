// One worker parses preview texts for the page; where workers are not available the text is parsed here.

import { pageFileRequest } from '../../native/bridge';
import { readLocalTextFile } from '../../native/fileLoader';
import { readPreview, type Preview } from './preview';
import type { PreviewJob } from './previewWorker';

type Answer = { id: number; preview?: Preview; error?: string };

let worker: Worker | null = null;
let nextId = 0;
// Each load the page still waits for, with the job it posted, so that a new worker can take it over.
const waiting = new Map<number, { job: PreviewJob; resolve: (p: Preview) => void; reject: (e: unknown) => void }>();

function theWorker(): Worker | null {
  if (worker || typeof Worker === 'undefined') return worker;
  worker = new Worker(new URL('./previewWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (event: MessageEvent<Answer>) => {
    const { id, preview, error } = event.data;
    const call = waiting.get(id);
    waiting.delete(id);
    if (preview) call?.resolve(preview);
    else call?.reject(new Error(error ?? 'inspection preview could not be parsed'));
  };
  worker.onerror = (event) => {
    event.preventDefault();
    for (const call of waiting.values()) call.reject(new Error(event.message || 'inspection preview worker failed'));
    waiting.clear();
    worker?.terminate();
    worker = null;
  };
  return worker;
}

// Starts the worker ahead of the first preview (the viewer calls it as it opens): a new worker takes a
// moment to fetch its script and start, which would otherwise add to the first load.
export function preparePreviewWorker(): void {
  theWorker();
}

type JobBody = { text: string } | { url: string; init: RequestInit };

// A load given up would keep the worker fetching and parsing a file nobody waits for (a hundred megabytes
// take it seconds), and the next load would queue behind it: the worker is ended with it, which also drops
// its request, and the loads still waiting go to a new one.
function restartWorker(): void {
  worker?.terminate();
  worker = null;
  const parser = theWorker();
  for (const { job } of waiting.values()) parser?.postMessage(job);
}

function inWorker(parser: Worker, body: JobBody, signal?: AbortSignal): Promise<Preview> {
  const job = { id: ++nextId, ...body } as PreviewJob;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    waiting.set(job.id, { job, resolve, reject });
    parser.postMessage(job);
    const giveUp = (reason: unknown) => {
      if (!waiting.delete(job.id)) return;
      reject(reason);
      restartWorker();
    };
    signal?.addEventListener('abort', () => giveUp(signal.reason), { once: true });
  });
}

// The preview file at `path`, parsed into typed arrays. Inside the desktop shell the worker reads the file
// from the native side's file route, so its text never crosses the page's thread; elsewhere (no worker, or
// the stand-in file of a plain browser) the text is read here. Once `signal` aborts, the load stops and
// its promise rejects with the signal's reason.
export async function loadPreview(path: string, signal?: AbortSignal): Promise<Preview> {
  const parser = theWorker();
  const request = pageFileRequest(path);
  if (parser && request) return inWorker(parser, request, signal);
  const text = await readLocalTextFile(path);
  signal?.throwIfAborted();
  // A load given up meanwhile may have put a new worker in the old one's place.
  const later = theWorker();
  if (later) return inWorker(later, { text }, signal);
  return readPreview(JSON.parse(text));
}
