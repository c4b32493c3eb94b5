import type { HTMLAttributes, ReactNode, Ref } from 'react';
import { classNames } from './classNames';

export interface CardProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
  title?: ReactNode;
  // A short line over the title naming what kind of panel this is ("Editor", "Trash").
  kicker?: ReactNode;
  // Beside the title: chips, counts, a status.
  meta?: ReactNode;
  // At the right end of the header.
  actions?: ReactNode;
  testId?: string;
  headingLevel?: 2 | 3 | 4;
  children?: ReactNode;
  // The section itself (a figure export draws it).
  ref?: Ref<HTMLElement>;
}

// A card: a titled surface with an optional header row of meta and actions.
export function Card({ title, kicker, meta, actions, testId, headingLevel = 3, className, children, ...rest }: CardProps) {
  const Heading = `h${headingLevel}` as const;
  return (
    <section {...rest} className={classNames('card', className)} data-testid={testId}>
      {(title || kicker || meta || actions) && (
        <header className="card-header">
          {kicker && <p className="card-kicker kicker">{kicker}</p>}
          {title && <Heading className="card-heading">{title}</Heading>}
          {meta && <div className="card-meta">{meta}</div>}
          {actions && <div className="card-actions">{actions}</div>}
        </header>
      )}
      {children}
    </section>
  );
}

// A row of controls that wraps on narrow widths, named as a group when given a label. (Not an ARIA
// toolbar: its controls stay separate Tab stops.)
export function Toolbar({ label, className, children }: { label?: string; className?: string; children: ReactNode }) {
  return (
    <div role={label ? 'group' : undefined} aria-label={label} className={classNames('k-toolbar', className)}>
      {children}
    </div>
  );
}

// What a list or panel shows while it has nothing: a title line, an optional hint and action.
export function EmptyState({ title, hint, action, className, testId }: { title: ReactNode; hint?: ReactNode; action?: ReactNode; className?: string; testId?: string }) {
  return (
    <div className={classNames('k-empty', className)} data-testid={testId}>
      <p className="k-empty-title">{title}</p>
      {hint && <p className="k-empty-hint">{hint}</p>}
      {action}
    </div>
  );
}

// Label/value pairs (account details, device facts), as a description list in two aligned columns.
export function KeyValueList({ items, className, testId }: { items: { key: string; label: ReactNode; value: ReactNode }[]; className?: string; testId?: string }) {
  return (
    <dl className={classNames('k-kv', className)} data-testid={testId}>
      {items.map((item) => (
        <div className="k-kv-row" key={item.key}>
          <dt>{item.label}</dt>
          <dd>{item.value}</dd>
        </div>
      ))}
    </dl>
  );
}
