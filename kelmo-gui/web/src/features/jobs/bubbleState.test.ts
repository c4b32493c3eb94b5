import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DisplayedJob } from '../../ui/jobDisplay';
import { bubbleView, freshMemory, nextMemory, readyHold, type BubbleMemory } from './bubbleState';
import { clampPosition, readBubblePosition } from './bubblePosition';
import { toCssPixels } from '../../ui/pageZoom';
import { memoryStorage } from '../../storage/storageKeys';

const job = (id: number, status: string, over: Partial<DisplayedJob> = {}): DisplayedJob => ({
  id, status, runMode: 'STANDARD', measurementId: id * 10, createdAt: `2026-05-16T10:0${id}:00Z`, ...over,
});

// Feeds the lists in turn, as the page would see them, and gives the last memory and view.
function replay(...lists: DisplayedJob[][]) {
  let memory: BubbleMemory = freshMemory;
  let readyStarts = 0;
  for (const list of lists) {
    const step = nextMemory(memory, list);
    memory = step.memory;
    if (step.startedReady) readyStarts += 1;
    memory = { ...memory, focusId: bubbleView(memory, list).focus?.id ?? null };
  }
  const last = lists[lists.length - 1]!;
  return { memory, readyStarts, view: bubbleView(memory, last) };
}

describe('bubble states', () => {
  it('never shows a job that had failed before it was seen active', () => {
    expect(replay([job(1, 'FAILED')]).view.mode).toBe('hidden');
  });

  it('keeps a job that failed after being seen, until dismissed', () => {
    const { memory, view } = replay([job(1, 'RUNNING')], [job(1, 'FAILED', { lastError: 'out of memory' })]);
    expect([view.mode, view.failed.map((j) => j.id), view.focus?.id]).toEqual(['attention', [1], 1]);
    const dismissed = { ...memory, dismissed: new Set([1]) };
    expect(bubbleView(dismissed, [job(1, 'FAILED')]).mode).toBe('hidden');
  });

  it('is ready when the last active jobs left and one succeeded, remembering the newest one', () => {
    const { memory, readyStarts, view } = replay(
      [job(1, 'RUNNING'), job(2, 'PENDING')],
      [job(1, 'SUCCEEDED'), job(2, 'RUNNING')],
      [job(1, 'SUCCEEDED'), job(2, 'SUCCEEDED')],
    );
    expect([view.mode, readyStarts, memory.ready]).toEqual(['ready', 1, { measurementId: 20 }]);
    expect(bubbleView({ ...memory, ready: null }, [job(1, 'SUCCEEDED')]).mode).toBe('hidden');
  });

  it('ends silently when the last active job was cancelled', () => {
    const { readyStarts, view } = replay([job(1, 'RUNNING')], [job(1, 'CANCELLED')]);
    expect([view.mode, readyStarts]).toEqual(['hidden', 0]);
  });

  it('is active over failed jobs and focuses the running one, then the next when it starts', () => {
    const first = replay([job(1, 'PENDING'), job(2, 'RUNNING')]);
    expect([first.view.mode, first.view.focus?.id]).toEqual(['active', 2]);
    const later = replay([job(1, 'PENDING'), job(2, 'RUNNING')], [job(1, 'RUNNING'), job(2, 'SUCCEEDED')]);
    expect(later.view.focus?.id).toBe(1);
    const mixed = replay([job(1, 'RUNNING'), job(3, 'RUNNING')], [job(1, 'FAILED'), job(3, 'RUNNING')]);
    expect([mixed.view.mode, mixed.view.failed.length]).toEqual(['active', 1]);
  });
});

describe('ready hold', () => {
  afterEach(() => vi.useRealTimers());
  it('ends 8000 ms after the last start, and not at all once disposed', () => {
    vi.useFakeTimers();
    let ended = 0;
    const hold = readyHold(() => (ended += 1));
    hold.start();
    vi.advanceTimersByTime(5_000);
    hold.start();
    vi.advanceTimersByTime(7_999);
    expect(ended).toBe(0);
    vi.advanceTimersByTime(1);
    expect(ended).toBe(1);
    hold.start();
    hold.dispose();
    vi.advanceTimersByTime(10_000);
    expect(ended).toBe(1);
  });
});

describe('bubble position', () => {
  const bubble = { width: 200, height: 60 };
  it.each([
    ['inside stays', { x: 100, y: 100 }, { width: 1200, height: 800 }, { x: 100, y: 100 }],
    ['past the right and bottom edges moves back with 12 px margin', { x: 1190, y: 790 }, { width: 1200, height: 800 }, { x: 988, y: 728 }],
    ['before the top-left edge moves to the margin', { x: -40, y: 3 }, { width: 1200, height: 800 }, { x: 12, y: 12 }],
    ['a window smaller than the bubble pins to the margin', { x: 50, y: 50 }, { width: 150, height: 40 }, { x: 12, y: 12 }],
  ])('%s', (_what, point, window, expected) => {
    expect(clampPosition(point, bubble, window)).toEqual(expected);
  });

  it.each([0.8, 1.4])('at zoom %s the clamped window position maps back onto the same window pixels', (zoom) => {
    const clamped = clampPosition({ x: 5000, y: 5000 }, bubble, { width: 1220, height: 820 });
    const css = toCssPixels(clamped, zoom);
    expect(css.x * zoom).toBeCloseTo(clamped.x);
    expect(css.y * zoom).toBeCloseTo(clamped.y);
    expect(clamped.x + bubble.width).toBe(1220 - 12);
  });

  it.each([
    ['{"x":10,"y":20}', { x: 10, y: 20 }],
    ['{"x":"10","y":20}', null],
    ['{"x":10}', null],
    ['not json', null],
    ['null', null],
  ])('reads %s as %j', (text, expected) => {
    expect(readBubblePosition(memoryStorage({ 'kelmo.analysisBubblePosition': text }))).toEqual(expected);
  });
});
