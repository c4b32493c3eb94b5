// The stored expansion of the project trees, one record for every sidebar that shows them. All sidebars read
// and write through one shared holder, so a hidden sidebar that stays mounted never writes back a list it
// read before another sidebar changed it.

import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { localStore, storageKeys, type KeyValueStorage } from '../../storage/storageKeys';

export interface SidebarExpansionState {
  expandedProjectIds: number[];
  unsortedExpanded: boolean;
  archivedExpanded: boolean;
}

export const defaultExpansion: SidebarExpansionState = {
  expandedProjectIds: [],
  unsortedExpanded: false,
  archivedExpanded: false,
};

const cleanIds = (value: unknown): number[] =>
  Array.isArray(value) ? [...new Set(value.filter((id): id is number => Number.isInteger(id) && id > 0))] : [];

export function readExpansion(storage: KeyValueStorage | null): SidebarExpansionState {
  const text = storage?.getItem(storageKeys.sidebarExpansion);
  if (!text) return defaultExpansion;
  try {
    const parsed = JSON.parse(text) as Record<string, unknown> | null;
    if (!parsed || typeof parsed !== 'object') return defaultExpansion;
    return {
      expandedProjectIds: cleanIds(parsed.expandedProjectIds),
      unsortedExpanded: parsed.unsortedExpanded === true,
      archivedExpanded: parsed.archivedExpanded === true,
    };
  } catch {
    return defaultExpansion;
  }
}

// Merges the given members into the stored record.
export function writeExpansion(
  storage: KeyValueStorage | null,
  change: Partial<SidebarExpansionState>,
): SidebarExpansionState {
  const next = { ...readExpansion(storage), ...change };
  next.expandedProjectIds = cleanIds(next.expandedProjectIds);
  try {
    storage?.setItem(storageKeys.sidebarExpansion, JSON.stringify(next));
  } catch {
    // storage refused: the expansion holds for this page only
  }
  return next;
}

// Drops expanded ids of projects that no longer exist; only against a loaded list, so a start before the
// projects arrive keeps what was stored.
export function prunedIds(expanded: number[], projectIds: number[] | undefined): number[] | null {
  if (!projectIds) return null;
  const known = new Set(projectIds);
  const kept = expanded.filter((id) => known.has(id));
  return kept.length === expanded.length ? null : kept;
}

let current: SidebarExpansionState | null = null;
const listeners = new Set<() => void>();

function snapshot(): SidebarExpansionState {
  current ??= readExpansion(localStore());
  return current;
}

export function updateExpansion(change: (state: SidebarExpansionState) => Partial<SidebarExpansionState>) {
  const partial = change(snapshot());
  if (Object.keys(partial).length === 0) return;
  current = writeExpansion(localStore(), partial);
  listeners.forEach((listener) => listener());
}

export function useSidebarExpansion(): SidebarExpansionState {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    snapshot,
    snapshot,
  );
}

// Expanded ids of projects that are gone are dropped, against a list that has arrived only.
export function usePrunedExpansion(projects: ReadonlyArray<{ id: number }> | undefined) {
  const projectIds = useMemo(() => projects?.map((project) => project.id), [projects]);
  useEffect(() => {
    updateExpansion((state) => {
      const kept = prunedIds(state.expandedProjectIds, projectIds);
      return kept ? { expandedProjectIds: kept } : {};
    });
  }, [projectIds]);
}
