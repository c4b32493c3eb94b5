import { useState } from 'react';
import type { Theme } from '../../ui/theme';
import { errorText } from '../../cloud/errors';
import { exportFigure } from './figureExport';
import type { TitleBlock } from './titleBlock';

// One figure export at a time per view; the busy marker is cleared whatever happens. A failure without a
// message shows `fallback` where the view gives one.
export function useFigureExports(theme: Theme, fallback?: string) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState('');
  const run = async (key: string, element: HTMLElement | null, fileName: string, format: 'png' | 'pdf', block?: TitleBlock) => {
    if (busy || !element) return false;
    setBusy(key);
    setError('');
    try {
      await exportFigure(element, fileName, format, theme, undefined, block);
      return true;
    } catch (e) {
      const message = e instanceof Error ? e.message : '';
      setError(message || fallback || errorText(e));
      return false;
    } finally {
      setBusy(null);
    }
  };
  return { busy, error, run };
}
