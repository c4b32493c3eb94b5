// Loads the preview at `path` whenever the path text changes (a re-read pool with the same path loads
// nothing); a load overtaken by a newer path, or by the viewer closing, is stopped where it is, so only one
// parsed preview is ever kept and the next load does not wait for it.

import { useEffect, useState } from 'react';
import { errorText } from '../../cloud/errors';
import { loadPreview, preparePreviewWorker } from './parsePreview';
import type { Preview } from './preview';

export interface InspectionLoad {
  preview: Preview | null;
  error: string;
  loading: boolean;
}

export const previewLoadMark = 'kelmo-preview-load';
export const previewDrawnMark = 'kelmo-preview-drawn';

const idle: InspectionLoad = { preview: null, error: '', loading: false };

export function useInspectionLoad(path: string | null): InspectionLoad {
  const [state, setState] = useState<InspectionLoad>(idle);
  useEffect(preparePreviewWorker, []);
  useEffect(() => {
    if (!path) {
      setState(idle);
      return;
    }
    setState({ preview: null, error: '', loading: true });
    // With the viewer's mark of the first trace drawn, this times a load (the preview load figure reads them).
    performance.mark(previewLoadMark);
    const load = new AbortController();
    (async () => {
      try {
        const preview = await loadPreview(path, load.signal);
        if (!load.signal.aborted) setState({ preview, error: '', loading: false });
      } catch (error) {
        if (!load.signal.aborted) setState({ preview: null, error: errorText(error), loading: false });
      }
    })();
    return () => load.abort();
  }, [path]);
  return state;
}
