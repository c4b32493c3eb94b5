// Reads and parses a preview file off the page's thread: the file holds tens of megabytes of numbers, and
// the typed arrays come back without a copy. Given a loopback request the worker makes the call itself, so
// the page never holds the text at all; otherwise it gets the text.

import { httpErrorText } from '../../native/bridge';
import { buffersOf, readPreview } from './preview';

export type PreviewJob = { id: number } & ({ text: string } | { request: { url: string; init: RequestInit } });

async function textOf(job: PreviewJob): Promise<string> {
  if ('text' in job) return job.text;
  const response = await fetch(job.request.url, job.request.init);
  const body = await response.text();
  if (response.status !== 200) throw new Error(httpErrorText(response.status, body));
  return JSON.parse(body) as string;
}

self.onmessage = async (event: MessageEvent<PreviewJob>) => {
  const { id } = event.data;
  try {
    const preview = readPreview(JSON.parse(await textOf(event.data)));
    (self as unknown as Worker).postMessage({ id, preview }, buffersOf(preview));
  } catch (error) {
    (self as unknown as Worker).postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
