// The cloud measurements whose automatic analysis has been started in this page's life. An id goes in
// before the start is called, so a second pass over the same measurement never starts it twice.

import type { WorkspaceRow } from '../types';

const started = new Set<number>();

export type AutoAnalysisStart = (measurement: WorkspaceRow | null, measurementId: number) => void;

export function startAutoAnalysisOnce(start: AutoAnalysisStart | undefined, record: WorkspaceRow | null, id: number) {
  if (!start || started.has(id)) return;
  started.add(id);
  start(record, id);
}
