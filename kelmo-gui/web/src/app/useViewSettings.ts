import { useEffect, useState } from 'react';
import { isDesktopShell } from '../native/bridge';
import { useNativeEvent } from '../native/useNativeEvent';
import { localStore } from '../storage/storageKeys';
import { applyViewCommand, applyViewToDocument, readViewSettings, writeViewSettings, type ViewSettings } from './viewSettings';

// View settings: applied from the first frame, stored on every change, changed by the View menu.
export function useViewSettings() {
  const [view, setView] = useState<ViewSettings>(() => readViewSettings(localStore()));
  useEffect(() => {
    applyViewToDocument(view, document);
    writeViewSettings(localStore(), view);
  }, [view]);
  useNativeEvent<string>('kelmo-view-command', isDesktopShell(), 'view menu listener failed', (id) =>
    setView((v) => applyViewCommand(v, id)),
  );
  const toggleTheme = () => setView((v) => ({ ...v, theme: v.theme === 'dark' ? 'light' : 'dark' }));
  const setTheme = (theme: ViewSettings['theme']) => setView((v) => ({ ...v, theme }));
  const setAutoAnalysis = (autoAnalysis: boolean) => setView((v) => ({ ...v, autoAnalysis }));
  const setAutoAnalysisProject = (autoAnalysisProjectId: number | null) =>
    setView((v) => (v.autoAnalysisProjectId === autoAnalysisProjectId ? v : { ...v, autoAnalysisProjectId }));
  return { view, toggleTheme, setTheme, setAutoAnalysis, setAutoAnalysisProject };
}
