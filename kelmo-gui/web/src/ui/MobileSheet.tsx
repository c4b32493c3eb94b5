import type { ReactNode } from 'react';

interface Props {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
}

// The modal sheet of narrow windows; the backdrop closes it.
export function MobileSheet({ title, subtitle, onClose, children }: Props) {
  return (
    <div className="mobile-sheet-backdrop" onClick={onClose}>
      <div role="dialog" aria-modal="true" aria-label={title} className="mobile-sheet" onClick={(e) => e.stopPropagation()}>
        <header>
          <strong>{title}</strong>
          {subtitle && <small>{subtitle}</small>}
          <button type="button" onClick={onClose}>
            Close
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
