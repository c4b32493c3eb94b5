import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRetryTimer } from './retryTimer';

describe('retry timer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('fires 15 s after the first pool change, then 60 s after the retry pass it started', () => {
    const fired: number[] = [];
    const timer = createRetryTimer(() => fired.push(Date.now()));
    timer.reset(true);
    vi.advanceTimersByTime(14_999);
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual([1_015_000]);
    // The pass leaves the entries failed; the pool change 2 s later sets the timer again.
    vi.advanceTimersByTime(2_000);
    timer.reset(true);
    vi.advanceTimersByTime(57_999);
    expect(fired).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual([1_015_000, 1_075_000]);
  });

  it('a pool change late in the period still waits at least 15 s', () => {
    const fired: number[] = [];
    const timer = createRetryTimer(() => fired.push(Date.now()));
    timer.recordRetry();
    vi.advanceTimersByTime(50_000);
    timer.reset(true);
    vi.advanceTimersByTime(15_000);
    expect(fired).toEqual([1_065_000]);
  });

  it('each change cancels the pending timer; nothing failed or a cancel sets none', () => {
    const onFire = vi.fn();
    const timer = createRetryTimer(onFire);
    timer.reset(true);
    vi.advanceTimersByTime(10_000);
    timer.reset(true);
    vi.advanceTimersByTime(10_000);
    expect(onFire).not.toHaveBeenCalled();
    timer.reset(false);
    vi.advanceTimersByTime(120_000);
    timer.reset(true);
    timer.cancel();
    vi.advanceTimersByTime(120_000);
    expect(onFire).not.toHaveBeenCalled();
  });
});
