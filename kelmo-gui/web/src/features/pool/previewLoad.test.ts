import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const file = JSON.stringify({
  profile: '4x4_18mic',
  totalRuns: 1,
  sampleRateHz: 48000,
  refChannel: 17,
  runs: [{ runIndex: 1, positionIndex: 1, repeatIndex: 1, channels: [{ channelIndex: 17, samples: [0.5, null, -0.25] }] }],
});

type Posted = { message: { id: number; preview?: { runs: { channels: { samples: Float32Array }[] }[] }; error?: string }; transfer: unknown[] };

describe('the preview worker', () => {
  let posted: Posted[];
  let fetched: { url: string; init: RequestInit }[];
  let answer: { status: number; body: string };
  let onmessage: (event: { data: unknown }) => Promise<void>;

  beforeEach(async () => {
    posted = [];
    fetched = [];
    const scope: Record<string, unknown> = { postMessage: (message: Posted['message'], transfer: unknown[] = []) => posted.push({ message, transfer }) };
    vi.stubGlobal('self', scope);
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      fetched.push({ url, init });
      return new Response(answer.body, { status: answer.status });
    });
    vi.resetModules();
    await import('./previewWorker');
    onmessage = scope.onmessage as typeof onmessage;
  });
  afterEach(() => vi.unstubAllGlobals());

  const headers = { 'X-Kelmo-Bridge-Token': 'a'.repeat(32) };
  it.each([
    ['a text the page read', { id: 1, text: file }, { status: 200, body: '' }, 0, ''],
    ['a file from the route', { id: 2, url: 'http://127.0.0.1:9/bridge/file?path=p', init: { headers } }, { status: 200, body: file }, 1, ''],
    ['a refused file', { id: 3, url: 'http://127.0.0.1:9/bridge/file?path=q', init: { headers } }, { status: 422, body: '"q is not an inspection preview or a pool file"' }, 1, 'q is not an inspection preview or a pool file'],
  ])('%s', async (_name, job, served, fetches, error) => {
    answer = served;
    await onmessage({ data: job });
    expect(fetched.length).toBe(fetches);
    // The route takes the token, never a cookie: without credentials the request gets connections of its
    // own instead of queueing behind the page's calls to the same server.
    for (const call of fetched) expect(call.init).toEqual({ headers, credentials: 'omit' });
    const [{ message, transfer }] = posted;
    expect(message.id).toBe(job.id);
    if (error) {
      expect(message.error).toBe(error);
      return;
    }
    const samples = message.preview!.runs[0]!.channels[0]!.samples;
    expect([...samples]).toEqual([0.5, NaN, -0.25]);
    // The samples cross to the page without a copy.
    expect(transfer).toEqual([samples.buffer]);
  });
});

describe('the page side of the preview worker', () => {
  afterEach(() => vi.unstubAllGlobals());

  let made: FakeWorker[] = [];
  let answersAtOnce = true;
  // Keeps every job it is given and answers each at once, or only when told, as a worker still fetching a
  // large file would.
  class FakeWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: unknown = null;
    jobs: { id: number; url?: string }[] = [];
    ended = false;
    constructor() {
      made.push(this);
    }
    postMessage(job: { id: number; url?: string }) {
      this.jobs.push(job);
      if (answersAtOnce) queueMicrotask(() => this.answer(job));
    }
    terminate() {
      this.ended = true;
    }
    answer(job: { id: number }) {
      this.onmessage?.({ data: { id: job.id, preview: { runs: [] } } });
    }
  }
  const pathsOf = (worker: FakeWorker) => worker.jobs.map((job) => new URL(job.url!).searchParams.get('path'));

  // The page's module afresh, as inside the desktop shell (a bridge token in the address), with fake workers.
  async function pageSide({ answerAtOnce }: { answerAtOnce: boolean }) {
    made = [];
    answersAtOnce = answerAtOnce;
    vi.stubGlobal('Worker', FakeWorker);
    vi.stubGlobal('window', {
      location: { search: `?token=${'b'.repeat(32)}`, href: 'http://127.0.0.1:9/' },
      sessionStorage: { getItem: () => null, setItem: () => {} },
    });
    vi.resetModules();
    return import('./parsePreview');
  }

  it('starts one worker ahead of the first load and keeps it for every later load', async () => {
    const { loadPreview, preparePreviewWorker } = await pageSide({ answerAtOnce: true });
    preparePreviewWorker();
    expect(made.length).toBe(1);
    await loadPreview('/data/a.inspection.json');
    await loadPreview('/data/b.inspection.json');
    expect(made.length).toBe(1);
    expect(pathsOf(made[0]!)).toEqual(['/data/a.inspection.json', '/data/b.inspection.json']);
  });

  it('ends a worker busy with a load given up, and hands the loads still waiting to a new one', async () => {
    const { loadPreview } = await pageSide({ answerAtOnce: false });

    const stale = new AbortController();
    const givenUp = loadPreview('/data/a.inspection.json', stale.signal);
    const current = loadPreview('/data/b.inspection.json');
    stale.abort(new Error('overtaken'));
    await expect(givenUp).rejects.toThrow('overtaken');
    expect(made.map((worker) => worker.ended)).toEqual([true, false]);
    expect(pathsOf(made[1]!)).toEqual(['/data/b.inspection.json']);
    made[1]!.answer(made[1]!.jobs[0]!);
    await expect(current).resolves.toEqual({ runs: [] });

    // A load already answered stops nothing when its signal aborts later.
    const done = new AbortController();
    const answered = loadPreview('/data/c.inspection.json', done.signal);
    made[1]!.answer(made[1]!.jobs[1]!);
    await answered;
    done.abort();
    expect(made.length).toBe(2);
    expect(made[1]!.ended).toBe(false);

    // A signal aborted before the load asks nothing of the worker.
    await expect(loadPreview('/data/d.inspection.json', AbortSignal.abort(new Error('closed')))).rejects.toThrow('closed');
    expect(pathsOf(made[1]!)).toEqual(['/data/b.inspection.json', '/data/c.inspection.json']);
  });
});
