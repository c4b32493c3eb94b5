import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from './errors';
import { setSessionRecovery, withSessionRecovery } from './sessionRecovery';

// A service whose calls answer 401 for every token but the live one.
function service(live: string) {
  const seen: string[] = [];
  const call = async (token: string) => {
    seen.push(token);
    if (token !== live) throw new ApiError('{"message":"Session expired"}', 401);
    return `ok with ${token}`;
  };
  return { call, seen };
}

afterEach(() => setSessionRecovery(null));

describe('a call answered 401', () => {
  it('three calls failing together share one refresh and are each repeated with the new token', async () => {
    let refreshes = 0;
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    setSessionRecovery(async () => {
      refreshes += 1;
      await gate;
      return 'fresh';
    });
    const { call, seen } = service('fresh');
    const calls = [1, 2, 3].map(() => withSessionRecovery('stale', call));
    release();
    expect(await Promise.all(calls)).toEqual(['ok with fresh', 'ok with fresh', 'ok with fresh']);
    expect(refreshes).toBe(1);
    expect(seen.filter((t) => t === 'fresh')).toHaveLength(3);
  });

  it.each([
    ['the refresh gives no token (the session ends)', async () => null],
    ['the refresh fails', async () => Promise.reject(new Error('refresh refused'))],
    ['the refresh gives the same token back', async () => 'stale'],
  ])('fails with the 401 when %s', async (_name, recovery) => {
    setSessionRecovery(recovery);
    const { call, seen } = service('fresh');
    await expect(withSessionRecovery('stale', call)).rejects.toMatchObject({ status: 401 });
    expect(seen).toEqual(['stale']);
  });

  it.each([
    ['another status', 'stale', new ApiError('Forbidden', 403)],
    ['a call without a token', '', new ApiError('Unauthorized', 401)],
  ])('is not recovered for %s', async (_name, token, failure) => {
    let refreshes = 0;
    setSessionRecovery(async () => {
      refreshes += 1;
      return 'fresh';
    });
    await expect(withSessionRecovery(token, async () => Promise.reject(failure))).rejects.toBe(failure);
    expect(refreshes).toBe(0);
  });
});
