import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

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
  const keys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const all = [...box.current.querySelectorAll<HTMLElement>(focusable)].filter((el) => el.offsetParent !== null || el === document.activeElement);
    if (all.length === 0) return;
    const [head, tail] = [all[0], all[all.length - 1]];
    if (e.shiftKey && document.activeElement === head) {
      e.preventDefault();
      tail.focus();
    } else if (!e.shiftKey && document.activeElement === tail) {
      e.preventDefault();
      head.focus();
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
        className={[`k-dialog is-${kind}`, className ?? ''].filter(Boolean).join(' ')}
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
