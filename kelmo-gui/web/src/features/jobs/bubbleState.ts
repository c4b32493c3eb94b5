// What the floating bubble shows, from the job list and what it remembers since the page was loaded: the
// jobs seen active, the failed ones dismissed, the last active set (to notice the moment it empties) and
// the "ready" hold after the last active job succeeded.

import { byDisplayOrder, focusOf, isWaiting, type DisplayedJob } from '../../ui/jobDisplay';

export const readyHoldMs = 8_000;

export interface BubbleMemory {
  seenActive: ReadonlySet<number>;
  dismissed: ReadonlySet<number>;
  activeIds: readonly number[];
  // The measurement the ready pill opens, while the hold lasts.
  ready: { measurementId: number | null } | null;
  focusId: number | null;
}

export const freshMemory: BubbleMemory = { seenActive: new Set(), dismissed: new Set(), activeIds: [], ready: null, focusId: null };

export type BubbleMode = 'active' | 'attention' | 'ready' | 'hidden';

export interface BubbleView<J extends DisplayedJob> {
  mode: BubbleMode;
  active: J[];
  failed: J[];
  focus: J | null;
}

function createdAtOf(job: DisplayedJob): number {
  const ms = Date.parse(job.createdAt ?? job.updatedAt ?? '');
  return Number.isFinite(ms) ? ms : -Infinity;
}

// The memory after the list changed; `startedReady` says a new hold begins now (the caller ends it later).
export function nextMemory<J extends DisplayedJob>(memory: BubbleMemory, jobs: J[]): { memory: BubbleMemory; startedReady: boolean } {
  const active = jobs.filter(isWaiting);
  const activeIds = active.map((job) => job.id);
  const seenActive = new Set(memory.seenActive);
  for (const id of activeIds) seenActive.add(id);
  const left = memory.activeIds.filter((id) => !activeIds.includes(id));
  let ready = active.length > 0 ? null : memory.ready;
  let startedReady = false;
  if (left.length > 0 && active.length === 0) {
    const succeeded = jobs.filter((job) => left.includes(job.id) && job.status === 'SUCCEEDED');
    if (succeeded.length > 0) {
      const newest = succeeded.reduce((a, b) => (createdAtOf(b) > createdAtOf(a) ? b : a));
      ready = { measurementId: newest.measurementId ?? null };
      startedReady = true;
    }
  }
  const same = activeIds.length === memory.activeIds.length && activeIds.every((id, i) => id === memory.activeIds[i]);
  return {
    memory: { ...memory, seenActive, activeIds: same ? memory.activeIds : activeIds, ready },
    startedReady,
  };
}

export function bubbleView<J extends DisplayedJob>(memory: BubbleMemory, jobs: J[]): BubbleView<J> {
  const active = jobs.filter(isWaiting).sort(byDisplayOrder);
  const failed = jobs
    .filter((job) => job.status === 'FAILED' && memory.seenActive.has(job.id) && !memory.dismissed.has(job.id))
    .sort(byDisplayOrder);
  let mode: BubbleMode = 'hidden';
  if (active.length > 0) mode = 'active';
  else if (failed.length > 0) mode = 'attention';
  else if (memory.ready) mode = 'ready';
  const focus =
    active.length > 0
      ? focusOf(active, memory.focusId, () => active[0] ?? null)
      : (failed.find((job) => job.id === memory.focusId) ?? failed[0] ?? null);
  return { mode, active, failed, focus };
}

// The ready hold's timer: a new hold replaces the one under way; `dispose` ends it without a word.
export function readyHold(onEnd: () => void) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const dispose = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    start() {
      dispose();
      timer = setTimeout(() => {
        timer = null;
        onEnd();
      }, readyHoldMs);
    },
    dispose,
  };
}
