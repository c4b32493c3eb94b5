// Reads and parses a preview off the page's thread: the file holds tens of megabytes of numbers, so the worker
// fetches it from the native side's file route itself (or takes a text the page already has), and the typed
// arrays come back without a copy.

import { httpErrorText } from '../../native/bridge';
import { buffersOf, readPreview } from './preview';

export type PreviewJob = { id: number; text: string } | { id: number; url: string; init: RequestInit };

async function previewText(job: PreviewJob): Promise<string> {
  if ('text' in job) return job.text;
  // Without credentials (the route takes the token, never a cookie) the request goes on connections of
  // its own: the page's own calls to the same server, a score of them at once after a sign-in, would
  // otherwise hold every connection the browser allows to one host and make it wait behind them.
  const response = await fetch(job.url, { ...job.init, credentials: 'omit' });
  const text = await response.text();
  if (response.status !== 200) throw new Error(httpErrorText(response.status, text));
  return text;
}

self.onmessage = async (event: MessageEvent<PreviewJob>) => {
  const { id } = event.data;
  try {
    const preview = readPreview(JSON.parse(await previewText(event.data)));
    (self as unknown as Worker).postMessage({ id, preview }, buffersOf(preview));
  } catch (error) {
    (self as unknown as Worker).postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
