// One worker parses preview texts for the page; where workers are not available the text is parsed here.

import { pageFileRequest } from '../../native/bridge';
import { readLocalTextFile } from '../../native/fileLoader';
import { readPreview, type Preview } from './preview';
import type { PreviewJob } from './previewWorker';

type Answer = { id: number; preview?: Preview; error?: string };

let worker: Worker | null = null;
let nextId = 0;
const waiting = new Map<number, { resolve: (p: Preview) => void; reject: (e: Error) => void }>();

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

function inWorker(parser: Worker, job: JobBody): Promise<Preview> {
  const id = ++nextId;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    parser.postMessage({ id, ...job } as PreviewJob);
  });
}

// The preview file at `path`, parsed into typed arrays. Inside the desktop shell the worker reads the file
// from the native side's file route, so its text never crosses the page's thread; elsewhere (no worker, or
// the stand-in file of a plain browser) the text is read here.
export async function loadPreview(path: string): Promise<Preview> {
  const parser = theWorker();
  const request = pageFileRequest(path);
  if (parser && request) return inWorker(parser, request);
  const text = await readLocalTextFile(path);
  if (parser) return inWorker(parser, { text });
  return readPreview(JSON.parse(text));
}
