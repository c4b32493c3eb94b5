import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { classNames } from './classNames';

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// Where Tab (or Shift+Tab) has to send the focus to stay inside `items` (in tab order): from the last item
// to the first, from the first back to the last, and from outside the list to its start; null where the
// browser's own move already stays inside.
export function wrapTarget<T>(items: readonly T[], active: unknown, backwards: boolean): T | null {
  if (items.length === 0) return null;
  const head = items[0];
  const tail = items[items.length - 1];
  const at = items.indexOf(active as T);
  if (at < 0) return backwards ? tail : head;
  if (backwards && at === 0) return tail;
  if (!backwards && at === items.length - 1) return head;
  return null;
}

export interface DialogProps {
  title: string;
  subtitle?: string;
  onClose: () => void;
  // "dialog" stands in the middle of the window; "sheet" rises from the bottom edge (narrow windows).
  kind?: 'dialog' | 'sheet';
  closeLabel?: string;
  className?: string;
  children: ReactNode;
}

// A modal surface over an opaque backdrop: the focus moves into it, Tab and Shift+Tab stay inside it,
// Escape and the backdrop close it, and the focus goes back to where it was when it closes.
export function Dialog({ title, subtitle, onClose, kind = 'dialog', closeLabel = 'Close', className, children }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // The first control of the body (a search, a list) rather than the header's Close button.
    const first = box.current?.querySelector<HTMLElement>(`.k-dialog-body :is(${focusable})`);
    (first ?? box.current)?.focus();
    return () => before?.focus?.();
  }, []);
  const stops = (root: HTMLElement) =>
    [...root.querySelectorAll<HTMLElement>(focusable)].filter((el) => el.offsetParent !== null || el === document.activeElement);
  // With the focus outside every open dialog (on the page's body after a blur), Tab would walk the page
  // behind: the topmost dialog takes it back.
  useEffect(() => {
    const outside = (e: globalThis.KeyboardEvent) => {
      const root = box.current;
      if (e.key !== 'Tab' || !root || (e.target instanceof Element && e.target.closest('[aria-modal="true"]'))) return;
      if ([...document.querySelectorAll('[aria-modal="true"]')].at(-1) !== root) return;
      e.preventDefault();
      (wrapTarget(stops(root), null, e.shiftKey) ?? root).focus();
    };
    document.addEventListener('keydown', outside, true);
    return () => document.removeEventListener('keydown', outside, true);
  }, []);
  const keys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const next = wrapTarget(stops(box.current), document.activeElement, e.shiftKey);
    if (next) {
      e.preventDefault();
      next.focus();
    }
  };
  return (
    <div className={`k-backdrop is-${kind}`} onClick={onClose}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        className={classNames(`k-dialog is-${kind}`, className)}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={keys}
      >
        <header className="k-dialog-header">
          <div className="k-dialog-titles">
            <strong className="k-dialog-title">{title}</strong>
            {subtitle && <small className="k-dialog-subtitle">{subtitle}</small>}
          </div>
          <button type="button" onClick={onClose}>
            {closeLabel}
          </button>
        </header>
        <div className="k-dialog-body">{children}</div>
      </div>
    </div>
  );
}
