import { useEffect } from 'react';
import { neighbourTab, type TabId } from './tabs';

// Fields where the arrow keys move the caret, not the tab.
function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (target as HTMLInputElement).type;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
}

// Left and right arrow keys (without modifiers, outside text fields) move to the neighbouring tab.
export function useTabKeys(tabs: TabId[], setTab: (change: (current: TabId) => TabId) => void) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      if (event.altKey || event.ctrlKey || event.metaKey || isTextTarget(event.target)) return;
      event.preventDefault();
      setTab((current) => neighbourTab(tabs, current, event.key === 'ArrowLeft' ? -1 : 1));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [tabs, setTab]);
}
