import type { ReactNode } from 'react';
import { classNames } from './classNames';

export interface FoldingCardProps {
  // The header row, always shown; a click, Enter or Space on it folds and unfolds the rest.
  summary: ReactNode;
  // Open when first drawn; afterwards the user folds it.
  open?: boolean;
  className?: string;
  testId?: string;
  children?: ReactNode;
}

// A card whose body folds away under its header.
export function FoldingCard({ summary, open, className, testId, children }: FoldingCardProps) {
  return (
    <details className={classNames('card', 'k-fold', className)} open={open} data-testid={testId}>
      <summary>{summary}</summary>
      <div className="k-fold-body">{children}</div>
    </details>
  );
}
