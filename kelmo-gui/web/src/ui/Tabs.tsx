import type { ReactNode } from 'react';

export interface TabsProps<Id extends string> {
  ids: readonly Id[];
  current: Id;
  labelOf: (id: Id) => ReactNode;
  onChoose: (id: Id) => void;
  className?: string;
  label?: string;
}

// A row of tab buttons; the current one is pressed (`aria-pressed`) and drawn as chosen.
export function Tabs<Id extends string>({ ids, current, labelOf, onChoose, className, label }: TabsProps<Id>) {
  return (
    <nav className={['k-tabs', className ?? ''].filter(Boolean).join(' ')} aria-label={label}>
      {ids.map((id) => (
        <button key={id} type="button" className={id === current ? 'is-active' : undefined} aria-pressed={id === current} onClick={() => onChoose(id)}>
          {labelOf(id)}
        </button>
      ))}
    </nav>
  );
}
