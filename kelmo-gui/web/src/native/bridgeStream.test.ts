// When a follower of a native event re-reads its state over the loopback server: once the stream is open,
// and again after each reopening, never while it is down (events sent then are lost, not replayed).

import { beforeAll, describe, expect, it, vi } from 'vitest';

const TOKEN = '0123456789abcdef0123456789abcdef';

class FakeEventSource {
  static last: FakeEventSource | null = null;
  private readonly handlers = new Map<string, Set<(message: { data: string }) => void>>();
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, handler: (message: { data: string }) => void) {
    if (!this.handlers.has(type)) this.handlers.set(type, new Set());
    this.handlers.get(type)!.add(handler);
  }
  removeEventListener(type: string, handler: (message: { data: string }) => void) {
    this.handlers.get(type)?.delete(handler);
  }
  fire(type: string, data = 'null') {
    for (const handler of Array.from(this.handlers.get(type) ?? [])) handler({ data });
  }
}

beforeAll(async () => {
  const stored = new Map<string, string>();
  Object.assign(globalThis, {
    EventSource: FakeEventSource,
    window: {
      location: { search: `?token=${TOKEN}`, href: 'http://127.0.0.1/' },
      sessionStorage: { getItem: (k: string) => stored.get(k) ?? null, setItem: (k: string, v: string) => stored.set(k, v) },
    },
  });
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

type Step = 'open' | 'error' | 'event' | 'unlisten';

describe('a follower re-reads its state when the stream is open', () => {
  // Each case loads the bridge afresh, so its follower is the first and opens the page's one stream.
  it.each<[string, Step[], number, number]>([
    ['nothing is read before the stream opens', [], 0, 0],
    ['read once when it opens', ['open'], 1, 0],
    ['events after the read are followed', ['open', 'event', 'event'], 1, 2],
    ['read again after a reconnect', ['open', 'error', 'open'], 2, 0],
    ['read after every reconnect', ['open', 'error', 'open', 'event', 'error', 'open'], 3, 1],
    ['a retry before the first open reads once', ['error', 'error', 'open'], 1, 0],
    ['no read after the follower stopped', ['open', 'unlisten', 'error', 'open', 'event'], 1, 0],
  ])('%s', async (_name, steps, reads, events) => {
    vi.resetModules();
    const bridge = await import('./bridge');
    let read = 0;
    let seen = 0;
    const started = bridge.listen('motion-status', () => (seen += 1), () => (read += 1));
    const stream = FakeEventSource.last!;
    for (const step of steps) {
      if (step === 'unlisten') {
        (await started)();
      } else stream.fire(step === 'event' ? 'motion-status' : step);
      await settle();
    }
    expect(read).toBe(reads);
    expect(seen).toBe(events);
  });
});
