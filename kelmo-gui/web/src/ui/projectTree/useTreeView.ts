// The view state both project sidebars keep: the search and time range, and the expansion: stored while no
// filter is set, a collapsed set of its own (forgotten when the filter changes, never stored) while one is.

import { useState } from 'react';
import { updateExpansion, useSidebarExpansion } from './expansion';
import type { TimeRange } from './MeasurementTimeFilter';
import { filterActive, subtreeIds, type TreeFilter, type TreeNode } from './tree';

export function useTreeView() {
  const expansion = useSidebarExpansion();
  const [search, setSearch] = useState('');
  const [range, setRange] = useState<TimeRange | null>(null);
  const [filterKey, setFilterKey] = useState('');
  const [collapsed, setCollapsed] = useState<Set<number>>(new Set());
  const [unsortedCollapsed, setUnsortedCollapsed] = useState(false);

  const filter: TreeFilter = { search: search.trim().toLowerCase(), range };
  const active = filterActive(filter);
  const key = `${filter.search}|${range?.start ?? ''}|${range?.end ?? ''}`;
  if (key !== filterKey) {
    setFilterKey(key);
    setCollapsed(new Set());
    setUnsortedCollapsed(false);
  }

  const isExpanded = (id: number) => (active ? !collapsed.has(id) : expansion.expandedProjectIds.includes(id));

  // Without a filter the header toggles its project alone; with one, the project and everything below it.
  const toggle = (node: TreeNode) => {
    if (active) {
      const closing = !collapsed.has(node.project.id);
      setCollapsed((old) => {
        const next = new Set(old);
        subtreeIds(node).forEach((id) => (closing ? next.add(id) : next.delete(id)));
        return next;
      });
      return;
    }
    updateExpansion((s) => ({
      expandedProjectIds: s.expandedProjectIds.includes(node.project.id)
        ? s.expandedProjectIds.filter((id) => id !== node.project.id)
        : [...s.expandedProjectIds, node.project.id],
    }));
  };

  // The fold button acts on the shown projects: collapses all when any is expanded, else expands all.
  const anyExpanded = (shown: number[]) => shown.some(isExpanded);
  const foldAll = (shown: number[]) => {
    const collapse = anyExpanded(shown);
    if (active) {
      setCollapsed(collapse ? new Set(shown) : new Set());
      return;
    }
    updateExpansion((s) => ({
      expandedProjectIds: collapse
        ? s.expandedProjectIds.filter((id) => !shown.includes(id))
        : [...new Set([...s.expandedProjectIds, ...shown])],
    }));
  };

  return {
    search,
    setSearch,
    range,
    setRange,
    filter,
    active,
    isExpanded,
    toggle,
    anyExpanded,
    foldAll,
    unsortedOpen: active ? !unsortedCollapsed : expansion.unsortedExpanded,
    toggleUnsorted: () =>
      active ? setUnsortedCollapsed((c) => !c) : updateExpansion((s) => ({ unsortedExpanded: !s.unsortedExpanded })),
    archivedExpanded: expansion.archivedExpanded,
    toggleArchived: () => updateExpansion((s) => ({ archivedExpanded: !s.archivedExpanded })),
    resetFilters: () => {
      setSearch('');
      setRange(null);
    },
  };
}
