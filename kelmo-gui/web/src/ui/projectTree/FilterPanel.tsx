import { MeasurementTimeFilter } from './MeasurementTimeFilter';
import { sidebarTexts as texts } from './sidebarTexts';
import type { useTreeView } from './useTreeView';

interface Props {
  view: ReturnType<typeof useTreeView>;
  times: number[];
}

// The search and time filter of either sidebar, open while a filter is set.
export function FilterPanel({ view, times }: Props) {
  return (
    <details className="filter-panel" open={view.active || undefined}>
      <summary>
        <strong>{view.active ? texts.filterActiveTitle : texts.filterTitle}</strong>
        <small>{view.active ? texts.filterActiveSub : texts.filterSub}</small>
      </summary>
      <input type="search" placeholder={texts.searchPlaceholder} value={view.search} onChange={(e) => view.setSearch(e.target.value)} />
      <MeasurementTimeFilter times={times} range={view.range} onChange={view.setRange} />
      {view.active && (
        <button type="button" onClick={view.resetFilters}>
          {texts.resetFilters}
        </button>
      )}
    </details>
  );
}
