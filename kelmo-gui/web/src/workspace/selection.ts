// Which measurement is selected after the list or the selection changes.

import type { WorkspaceRow } from './types';

// After deleting `deletedId`: the first other measurement when the deleted one was selected, else unchanged.
export function selectionAfterDelete(rows: WorkspaceRow[], selectedId: number | null, deletedId: number): number | null {
  if (selectedId !== deletedId) return selectedId;
  return rows.find((row) => row.id !== deletedId)?.id ?? null;
}

// The list of selected ids after selecting `id` (none with null); `append` adds it once.
export function selectedIdsAfter(current: number[], id: number | null, append: boolean): number[] {
  if (id === null) return [];
  if (append) return current.includes(id) ? current : [...current, id];
  return [id];
}

// The first measurement is selected once per session, when the list first arrives with nothing selected; a
// user who cleared the selection or started a new record keeps that choice.
export function firstSelection(
  rows: WorkspaceRow[] | undefined,
  selectedId: number | null,
  alreadyDone: boolean,
): number | null {
  if (alreadyDone || selectedId !== null || !rows || rows.length === 0) return null;
  return rows[0]!.id;
}

// Cloud requests take cloud records only: local pool rows (negative ids) are left out.
export const cloudIds = (ids: number[]) => ids.filter((id) => id > 0);
