// What the trash list shows of each item.

import type { TrashedMeasurement } from '../../workspace/trash';
import { texts } from './texts';

const dayMs = 86_400_000;

// Whole days until the purge, rounded up and never below 0; null without a readable purge time.
export function daysLeft(purgeAfter: string | null | undefined, nowMs: number): number | null {
  if (!purgeAfter) return null;
  const at = Date.parse(purgeAfter);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - nowMs) / dayMs));
}

export function purgeText(purgeAfter: string | null | undefined, nowMs: number): string {
  const days = daysLeft(purgeAfter, nowMs);
  return days === null ? texts.purgeUnavailable : texts.daysLeft(days);
}

export function projectLabel(item: TrashedMeasurement, projects: ReadonlyArray<{ id: number; name: string }> | undefined) {
  const listed = item.projectId != null ? projects?.find((p) => p.id === item.projectId)?.name : undefined;
  return listed || item.projectName || texts.unsorted;
}
