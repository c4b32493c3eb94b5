import { describe, expect, it } from 'vitest';
import { ApiError } from '../cloud/errors';
import { memoryProtectedStore, migrateSecrets } from './protectedStore';
import { DEMO_SESSION_SENTINEL, isMissingEndpoint, isSessionRejected, readStoredSession, storeSession } from './session';
import { memoryStorage, storageKeys } from '../storage/storageKeys';

const user = { username: 'ada', jwtToken: 't1', userRole: 'USER' };

describe('stored session', () => {
  it.each([
    ['local', 'session'],
    ['session', 'local'],
  ] as const)('a %s session is read back and the %s part is emptied', async (mode, other) => {
    const store = memoryProtectedStore();
    await store.set(other, storageKeys.token, 'stale');
    const local = memoryStorage();
    await storeSession({ store, local }, mode, 't1', user);
    expect(await readStoredSession({ store, local })).toEqual({ token: 't1', user, mode });
    expect(await store.get(other, storageKeys.token)).toBeNull();
    expect(local.getItem(storageKeys.authStorage)).toBe(mode === 'local' ? 'local' : null);
  });
  it.each(['local', 'session'] as const)('the sentinel in the %s part signs out and removes every key', async (part) => {
    const store = memoryProtectedStore();
    await store.set(part, storageKeys.token, DEMO_SESSION_SENTINEL);
    await store.set(part, storageKeys.user, JSON.stringify(user));
    const local = memoryStorage({ [storageKeys.authStorage]: 'local' });
    expect(await readStoredSession({ store, local })).toEqual({ token: null, user: null, mode: 'session' });
    expect(store.dump()).toEqual({});
    expect(local.dump()).toEqual({});
  });
  it('an unreadable user record is removed and counts as none', async () => {
    const store = memoryProtectedStore();
    await store.set('local', storageKeys.token, 't1');
    await store.set('local', storageKeys.user, '{oops');
    expect(await readStoredSession({ store, local: memoryStorage() })).toEqual({ token: 't1', user: null, mode: 'local' });
    expect(await store.get('local', storageKeys.user)).toBeNull();
  });
});

describe('protected store migration', () => {
  it('moves secrets out of web storage, keeping the part and putting refresh data in the persistent part', async () => {
    const store = memoryProtectedStore();
    const local = memoryStorage({
      [storageKeys.token]: 'old',
      [storageKeys.refreshToken]: 'r1',
      [storageKeys.theme]: 'dark',
    });
    const session = memoryStorage({ [storageKeys.user]: '{}', [storageKeys.trustedUntil]: '2027' });
    await migrateSecrets(store, local, session);
    expect(store.dump()).toEqual({
      'local:kelmo_beta_web_token': 'old',
      'local:kelmo_desktop_refresh_token': 'r1',
      'session:kelmo_beta_web_user': '{}',
      'local:kelmo_desktop_trusted_until': '2027',
    });
    expect(local.dump()).toEqual({ [storageKeys.theme]: 'dark' });
    expect(session.dump()).toEqual({});
  });
  it('a value the protected store already holds wins over the web-storage copy', async () => {
    const store = memoryProtectedStore();
    await store.set('local', storageKeys.token, 'current');
    const local = memoryStorage({ [storageKeys.token]: 'old' });
    await migrateSecrets(store, local, null);
    expect(await store.get('local', storageKeys.token)).toBe('current');
    expect(local.dump()).toEqual({});
  });
});

describe('status rules', () => {
  it.each([
    ['a 404 with an empty body', new ApiError('404 Not Found', 404), true],
    ['a JSON body hiding a 404 status', new ApiError('{"message":"No route"}', 404), true],
    ['the word unsupported in any case', new ApiError('Desktop login UNSUPPORTED', 400), true],
    ['another failure', new ApiError('Bad credentials', 401), false],
  ])('missing desktop login: %s', (_name, error, expected) => {
    expect(isMissingEndpoint(error)).toBe(expected);
  });
  it.each([
    ['a 401 carried as status under a JSON body', new ApiError('{"message":"expired"}', 401), true],
    ['a 403 in the text', new Error('403 Forbidden'), true],
    ['a 500', new ApiError('500 Internal Server Error', 500), false],
  ])('session rejected: %s', (_name, error, expected) => {
    expect(isSessionRejected(error)).toBe(expected);
  });
});
