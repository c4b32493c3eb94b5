import { useCallback, useState } from 'react';
import { addMessage, addNativeLines, bootLine } from './activityLog';

export interface ActivityLog {
  lines: string[];
  message: (text: string) => void;
  native: (lines: readonly string[], savedFiles?: readonly string[]) => void;
}

// The tab's log lives as long as the tab; each message carries the time of day in the page's locale.
export function useActivityLog(): ActivityLog {
  const [lines, setLines] = useState<string[]>([bootLine]);
  const message = useCallback((text: string) => {
    const time = new Date().toLocaleTimeString();
    setLines((log) => addMessage(log, text, time));
  }, []);
  const native = useCallback((block: readonly string[], savedFiles: readonly string[] = []) => {
    setLines((log) => addNativeLines(log, block, savedFiles));
  }, []);
  return { lines, message, native };
}
