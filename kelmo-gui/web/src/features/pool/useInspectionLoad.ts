// Loads the preview at `path` whenever the path text changes (a re-read pool with the same path loads
// nothing); a load overtaken by a newer path is dropped, so only one parsed preview is ever kept.

import { useEffect, useRef, useState } from 'react';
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
  const latest = useRef(0);
  useEffect(preparePreviewWorker, []);
  useEffect(() => {
    const mine = ++latest.current;
    if (!path) {
      setState(idle);
      return;
    }
    setState({ preview: null, error: '', loading: true });
    // With the viewer's mark of the first trace drawn, this times a load (the preview load figure reads them).
    performance.mark(previewLoadMark);
    (async () => {
      try {
        const preview = await loadPreview(path);
        if (latest.current === mine) setState({ preview, error: '', loading: false });
      } catch (error) {
        if (latest.current === mine) setState({ preview: null, error: errorText(error), loading: false });
      }
    })();
  }, [path]);
  return state;
}
