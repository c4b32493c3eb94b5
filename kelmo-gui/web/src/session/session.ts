// The stored session and the calls that create, refresh and end it.

import { auth, type DesktopSessionAnswer, type SessionUser } from '../cloud/auth';
import { ApiError, errorText, failedWith } from '../cloud/errors';
import { isDesktopShell } from '../native/bridge';
import { storageKeys, type KeyValueStorage } from '../storage/storageKeys';
import { deviceIdentity } from './deviceIdentity';
import type { ProtectedStore, StorePart } from './protectedStore';

export type { SessionUser, UserRole } from '../cloud/auth';

export type StorageMode = StorePart;

export interface StoredSession {
  token: string | null;
  user: SessionUser | null;
  mode: StorageMode;
}

// A stored token equal to this demo sentinel is never used.
export const DEMO_SESSION_SENTINEL = 'crane-wolf-mints';

export interface SessionDeps {
  store: ProtectedStore;
  local: KeyValueStorage | null;
}

async function readUser(store: ProtectedStore, part: StorePart): Promise<SessionUser | null> {
  const text = await store.get(part, storageKeys.user);
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object') return parsed as SessionUser;
  } catch {
    // unreadable: dropped below
  }
  await store.remove(part, storageKeys.user);
  return null;
}

export async function clearSession({ store, local }: SessionDeps): Promise<void> {
  for (const part of ['local', 'session'] as const) {
    await store.remove(part, storageKeys.token);
    await store.remove(part, storageKeys.user);
  }
  local?.removeItem(storageKeys.authStorage);
}

export async function readStoredSession(deps: SessionDeps): Promise<StoredSession> {
  const { store } = deps;
  const persistent = await store.get('local', storageKeys.token);
  if (persistent !== null) {
    if (persistent === DEMO_SESSION_SENTINEL) {
      await clearSession(deps);
      return { token: null, user: null, mode: 'session' };
    }
    return { token: persistent, user: await readUser(store, 'local'), mode: 'local' };
  }
  const transient = await store.get('session', storageKeys.token);
  if (transient === DEMO_SESSION_SENTINEL) {
    await clearSession(deps);
    return { token: null, user: null, mode: 'session' };
  }
  return { token: transient, user: transient !== null ? await readUser(store, 'session') : null, mode: 'session' };
}

export async function storeSession(
  { store, local }: SessionDeps,
  mode: StorageMode,
  token: string,
  user: SessionUser,
): Promise<void> {
  const other: StorePart = mode === 'local' ? 'session' : 'local';
  await store.set(mode, storageKeys.token, token);
  await store.set(mode, storageKeys.user, JSON.stringify(user));
  await store.remove(other, storageKeys.token);
  await store.remove(other, storageKeys.user);
  if (mode === 'local') local?.setItem(storageKeys.authStorage, 'local');
  else local?.removeItem(storageKeys.authStorage);
}

async function keepRefreshAnswer(store: ProtectedStore, answer: DesktopSessionAnswer): Promise<void> {
  if (typeof answer.refreshToken === 'string' && answer.refreshToken)
    await store.set('local', storageKeys.refreshToken, answer.refreshToken);
  if (typeof answer.trustedUntil === 'string' && answer.trustedUntil)
    await store.set('local', storageKeys.trustedUntil, answer.trustedUntil);
}

// The desktop login does not exist on this service: fall back to the plain login.
export function isMissingEndpoint(error: unknown): boolean {
  return failedWith(error, [404], ['404', 'not found', 'unsupported']);
}

export interface SignedIn {
  token: string;
  user: SessionUser;
  mode: StorageMode;
}

export async function signIn(
  deps: SessionDeps,
  username: string,
  password: string,
  remember: boolean,
): Promise<SignedIn> {
  const name = username.trim();
  let user: SessionUser | null = null;
  if (isDesktopShell()) {
    try {
      const answer = await auth.desktopLogin({ username: name, password, ...deviceIdentity(deps.local) });
      await keepRefreshAnswer(deps.store, answer);
      user = (answer.user ?? null) as SessionUser | null;
    } catch (error) {
      if (!isMissingEndpoint(error)) throw error;
    }
  }
  if (!user) user = (await auth.login({ username: name, password })) as SessionUser;
  const token = typeof user.jwtToken === 'string' ? user.jwtToken : '';
  const mode: StorageMode = remember ? 'local' : 'session';
  await storeSession(deps, mode, token, user);
  return { token, user, mode };
}

export async function refreshDesktopSession(deps: SessionDeps): Promise<SignedIn | null> {
  try {
    if (!deps.local) throw new ApiError('Desktop refresh is unavailable.');
    const refreshToken = await deps.store.get('local', storageKeys.refreshToken);
    if (!refreshToken) throw new ApiError('No desktop refresh token is stored.');
    const answer = await auth.desktopRefresh({ refreshToken, ...deviceIdentity(deps.local) });
    await keepRefreshAnswer(deps.store, answer);
    const user = (answer.user ?? null) as SessionUser | null;
    if (!user || typeof user.jwtToken !== 'string' || user.jwtToken === '')
      throw new ApiError('Desktop refresh did not return a session token.');
    await storeSession(deps, 'local', user.jwtToken, user);
    return { token: user.jwtToken, user, mode: 'local' };
  } catch (error) {
    console.warn('desktop refresh failed', error instanceof Error ? error.message : error);
    return null;
  }
}

export async function hasRefreshToken(store: ProtectedStore): Promise<boolean> {
  return Boolean(await store.get('local', storageKeys.refreshToken));
}

export async function forgetDevice(deps: SessionDeps): Promise<void> {
  await clearSession(deps);
  await deps.store.remove('local', storageKeys.refreshToken);
  await deps.store.remove('local', storageKeys.trustedUntil);
}

// The service forgets the session too, best effort: the local sign-out never waits for the answer, and a
// failure (offline, a token already expired) changes nothing here, where the token is forgotten either way.
export function endServiceSession(token: string | null): void {
  if (!token) return;
  auth.logout(token).catch((error) => console.warn('ending the session at the service failed', errorText(error)));
}

// A user read rejected because the session is no longer valid.
export function isSessionRejected(error: unknown): boolean {
  return failedWith(error, [401, 403], ['401', '403']);
}
