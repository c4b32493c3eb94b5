import { describe, expect, it, vi } from 'vitest';
import { ApiError } from './errors';
import { keepJobEventsOpen, type streamJobEvents } from './jobEvents';

// The injected timers: what is set, and after how long.
function fakeTimers() {
  const pending: Array<() => void> = [];
  const delays: number[] = [];
  return {
    pending,
    delays,
    timers: {
      set: (fn: () => void, ms: number) => {
        delays.push(ms);
        return pending.push(fn);
      },
      clear: () => pending.splice(0),
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('keeping the job stream open', () => {
  it.each([
    ['a failure is retried', new ApiError('boom', 500), 1, 0],
    ['a stream that ends is retried', null, 1, 0],
    ['401 asks the session to renew and is retried on the schedule', new ApiError('expired', 401), 1, 1],
    ['403 (the session stays valid) is retried on the schedule', new ApiError('forbidden', 403), 1, 0],
  ])('%s', async (_name, failure, retries, refusals) => {
    const { pending, delays, timers } = fakeTimers();
    const stream = vi.fn(() => (failure ? Promise.reject(failure) : Promise.resolve())) as unknown as typeof streamJobEvents;
    const onRefused = vi.fn();
    const stop = keepJobEventsOpen('t', () => {}, onRefused, timers, stream);
    await settle();
    expect(pending).toHaveLength(retries);
    // Reopened 3 s after the stream ended.
    expect(delays).toEqual(Array(retries).fill(3000));
    expect(onRefused).toHaveBeenCalledTimes(refusals);
    stop();
  });

  it('an aborted stream is not retried', async () => {
    const { pending, timers } = fakeTimers();
    const stream = vi.fn((_t: string, _on: unknown, signal: AbortSignal) =>
      new Promise<void>((_resolve, reject) => signal.addEventListener('abort', () => reject(new Error('aborted')))),
    ) as unknown as typeof streamJobEvents;
    const stop = keepJobEventsOpen('t', () => {}, () => {}, timers, stream);
    stop();
    await settle();
    expect(pending).toHaveLength(0);
  });
});
