import type { ReactNode } from 'react';
import { classNames } from './classNames';

export interface TabsProps<Id extends string> {
  ids: readonly Id[];
  current: Id;
  labelOf: (id: Id) => ReactNode;
  onChoose: (id: Id) => void;
  className?: string;
  label?: string;
  // Tabs that switch the panels of one card form a tablist: each is a tab, the current one selected.
  tabList?: boolean;
}

// A row of tab buttons; the current one is pressed (`aria-pressed`, or selected in a tablist) and drawn as
// chosen.
export function Tabs<Id extends string>({ ids, current, labelOf, onChoose, className, label, tabList = false }: TabsProps<Id>) {
  const Row = tabList ? 'div' : 'nav';
  return (
    <Row className={classNames('k-tabs', className)} aria-label={label} role={tabList ? 'tablist' : undefined}>
      {ids.map((id) => (
        <button
          key={id}
          type="button"
          className={id === current ? 'is-active' : undefined}
          role={tabList ? 'tab' : undefined}
          aria-selected={tabList ? id === current : undefined}
          aria-pressed={tabList ? undefined : id === current}
          onClick={() => onChoose(id)}
        >
          {labelOf(id)}
        </button>
      ))}
    </Row>
  );
}
