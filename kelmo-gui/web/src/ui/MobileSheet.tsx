import type { ReactNode } from 'react';
import { Dialog } from './Dialog';

interface Props {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
}

// The modal sheet of narrow windows; Escape and the backdrop close it.
export function MobileSheet({ title, subtitle, onClose, children }: Props) {
  return (
    <Dialog kind="sheet" title={title} subtitle={subtitle} onClose={onClose} className="mobile-sheet">
      {children}
    </Dialog>
  );
}
