// The timer that retries failed entries: reset by every pool or token change, it waits at least 15 s and
// otherwise until 60 s after the last retry pass.

import { retryDelayMs } from './rules';

export interface RetryTimer {
  // Cancels the pending timer and, when `due`, sets a new one.
  reset: (due: boolean) => void;
  // A retry pass starts now (timer, focus, online, visibility).
  recordRetry: () => void;
  cancel: () => void;
}

export function createRetryTimer(onFire: () => void, now: () => number = Date.now): RetryTimer {
  let lastRetryAt = 0;
  let handle: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (handle !== null) clearTimeout(handle);
    handle = null;
  };
  return {
    reset(due) {
      cancel();
      if (!due) return;
      handle = setTimeout(() => {
        handle = null;
        lastRetryAt = now();
        onFire();
      }, retryDelayMs(now(), lastRetryAt));
    },
    recordRetry() {
      lastRetryAt = now();
    },
    cancel,
  };
}
