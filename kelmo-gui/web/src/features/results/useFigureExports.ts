import { useState } from 'react';
import type { Theme } from '../../app/viewSettings';
import { errorText } from '../../cloud/errors';
import { exportFigure } from './figureExport';

// One figure export at a time per view; the busy marker is cleared whatever happens.
export function useFigureExports(theme: Theme) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState('');
  const run = async (key: string, element: HTMLElement | null, fileName: string, format: 'png' | 'pdf') => {
    if (busy || !element) return false;
    setBusy(key);
    setError('');
    try {
      await exportFigure(element, fileName, format, theme);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(null);
    }
  };
  return { busy, error, run };
}
