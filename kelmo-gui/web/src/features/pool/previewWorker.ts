// Parses a preview file's text off the page's thread: the file holds tens of megabytes of numbers, and the
// typed arrays come back without a copy.

import { buffersOf, readPreview } from './preview';

export interface PreviewJob {
  id: number;
  text: string;
}

self.onmessage = (event: MessageEvent<PreviewJob>) => {
  const { id, text } = event.data;
  try {
    const preview = readPreview(JSON.parse(text));
    (self as unknown as Worker).postMessage({ id, preview }, buffersOf(preview));
  } catch (error) {
    (self as unknown as Worker).postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
