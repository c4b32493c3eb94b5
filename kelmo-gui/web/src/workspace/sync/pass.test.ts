import { describe, expect, it } from 'vitest';
import { ApiError } from '../../cloud/errors';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import { runPass, type PassSteps, type SyncAnswer } from './pass';
import type { PassOptions } from './rules';
import { poolEntry } from './testEntry';

// A store and a service that record every call; `upload` and `readFile` answer as each case says.
function fakeSteps(pool: LocalMeasurementRecord[], over: Partial<PassSteps> = {}) {
  const calls: string[] = [];
  const notices: string[] = [];
  const merged: unknown[] = [];
  const analysed: number[] = [];
  let alive = true;
  const steps: PassSteps = {
    requestSync: async () => ({ state: 'sync_requested', message: '', updatedAt: '', notices: [] }),
    listPool: async () => pool,
    markUploading: async (path) => calls.push(`uploading ${path}`),
    markUploaded: async (path, id) => calls.push(`uploaded ${path} ${id}`),
    markFailed: async (path, error, conflict) => calls.push(`failed ${path} ${conflict ? 'conflict' : 'retry'} ${error}`),
    readFile: async (path) => `{"file":"${path}"}`,
    upload: async (metadata) => {
      const id = 100 + calls.filter((c) => c.startsWith('upload ')).length;
      calls.push(`upload ${(metadata as { title: string }).title}`);
      return { cloudMeasurementId: id } as SyncAnswer;
    },
    move: async (updates) => {
      calls.push(`move ${JSON.stringify(updates)}`);
      return [{ id: (updates[0] as { id: number }).id, title: 'moved' }];
    },
    merged: (records) => merged.push(...records),
    autoAnalysis: (_record, id) => analysed.push(id),
    live: () => alive,
    setSyncStatus: () => undefined,
    setPool: () => undefined,
    notice: (text) => notices.push(text),
    ...over,
  };
  return { steps, calls, notices, merged, analysed, end: () => (alive = false) };
}

const run = (steps: PassSteps, options: PassOptions = {}) => runPass(steps, options);

describe('a synchronisation pass', () => {
  it('uploads each pending entry in pool order, marking it before and after', async () => {
    const pool = [poolEntry({ jsonPath: 'a.json', displayName: 'A' }), poolEntry({ jsonPath: 'b.json', displayName: 'B', uploadStatus: 'uploading' })];
    const fake = fakeSteps(pool);
    await run(fake.steps, { autoAnalysis: true });
    expect(fake.calls).toEqual(['uploading a.json', 'upload A', 'uploaded a.json 100', 'uploading b.json', 'upload B', 'uploaded b.json 101']);
    expect(fake.merged).toMatchObject([{ id: 100, title: 'A', clientRef: 'c-1', sourceType: 'JSON_UPLOAD', sourceDataPath: 'a.json' }, { id: 101 }]);
    expect(fake.analysed).toEqual([100, 101]);
  });

  it('an entry the cloud already holds is moved, not uploaded again', async () => {
    const pool = [
      poolEntry({ jsonPath: 'a.json', cloudMeasurementId: '12', targetProjectId: '7' }),
      poolEntry({ jsonPath: 'b.json', cloudMeasurementId: '13', targetProjectId: null }),
    ];
    const fake = fakeSteps(pool);
    await run(fake.steps);
    expect(fake.calls).toEqual([
      'uploading a.json',
      'move [{"id":12,"title":"Panel A","projectId":7}]',
      'uploaded a.json 12',
      'uploading b.json',
      'move [{"id":13,"title":"Panel A","clearProject":true}]',
      'uploaded b.json 13',
    ]);
    expect(fake.analysed).toEqual([]);
  });

  it('a cloud id beyond the safe integers is uploaded unchanged instead of moved', async () => {
    const fake = fakeSteps([poolEntry({ jsonPath: 'a.json', cloudMeasurementId: '9007199254740993' })]);
    await run(fake.steps);
    expect(fake.calls).toEqual(['uploading a.json', 'upload Panel A', 'uploaded a.json 100']);
  });

  it.each([
    ['a 409 is a conflict', new ApiError('Already synchronised with other content.', 409), 'conflict', "Sync conflict for 'B'. Choose another project and retry."],
    ['a 503 naming :40912 is retried', new ApiError('proxy 127.0.0.1:40912 unavailable', 503), 'retry', "Sync paused for 'B': proxy 127.0.0.1:40912 unavailable"],
  ])('the first failure ends the pass: %s', async (_name, error, kind, notice) => {
    const pool = ['a', 'b', 'c'].map((n) => poolEntry({ jsonPath: `${n}.json`, displayName: n.toUpperCase() }));
    const fake = fakeSteps(pool, {
      upload: async (metadata) => {
        if ((metadata as { title: string }).title === 'B') throw error;
        return { cloudMeasurementId: 100 };
      },
    });
    await run(fake.steps);
    expect(fake.calls).toEqual(['uploading a.json', 'uploaded a.json 100', 'uploading b.json', `failed b.json ${kind} ${(error as Error).message}`]);
    expect(fake.notices).toEqual([notice]);
  });

  it.each([
    ['an answer without a record and with no numeric id', { upload: async () => ({ cloudMeasurementId: 'abc' }) }, 'Desktop sync returned invalid measurement id: abc'],
    ['a result file that cannot be read, also for a move', { readFile: async () => Promise.reject('reading C:\\a.json failed: not found') }, 'reading C:\\a.json failed: not found'],
  ])('%s fails the entry', async (_name, over, text) => {
    const fake = fakeSteps([poolEntry({ jsonPath: 'a.json', cloudMeasurementId: _name.includes('move') ? '5' : null })], over);
    await run(fake.steps);
    expect(fake.calls.at(-1)).toBe(`failed a.json retry ${text}`);
    expect(fake.notices).toEqual([`Sync paused for 'Panel A': ${text}`]);
  });

  it('an answer with its own record takes that record, whatever its id text', async () => {
    const fake = fakeSteps([poolEntry({ jsonPath: 'a.json' })], {
      upload: async () => ({ cloudMeasurementId: 'srv-77', measurement: { id: 77, title: 'From service' } }),
    });
    await run(fake.steps, { autoAnalysis: true });
    expect(fake.merged).toEqual([{ id: 77, title: 'From service' }]);
    expect(fake.calls.at(-1)).toBe('uploaded a.json srv-77');
    expect(fake.analysed).toEqual([]);
  });

  it('a pass that outlives its session shows no notice and goes no further', async () => {
    const pool = [poolEntry({ jsonPath: 'a.json' }), poolEntry({ jsonPath: 'b.json' })];
    const fake = fakeSteps(pool);
    fake.steps.upload = async () => {
      fake.end();
      throw new ApiError('gone', 503);
    };
    await run(fake.steps);
    expect(fake.notices).toEqual([]);
    expect(fake.calls.filter((c) => c.startsWith('uploading'))).toEqual(['uploading a.json']);
  });
});
