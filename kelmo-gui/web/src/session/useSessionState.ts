// The held session: read once from the protected store, one automatic desktop refresh per page life (never
// after a log out), sign-in, session end and log out.
//
// Writes of the stored session run one after another. Each sign-in, session end and log out starts a new
// epoch, and a session end drops the held token before it clears the store: a user-read answer stored for an
// earlier epoch is skipped, so it cannot put a token back into the store after the session ended.

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { auth } from '../cloud/auth';
import { errorText } from '../cloud/errors';
import { setSessionRecovery } from '../cloud/sessionRecovery';
import { migrateSecrets } from './protectedStore';
import {
  clearSession,
  endServiceSession,
  forgetDevice,
  hasRefreshToken,
  isSessionRejected,
  readStoredSession,
  refreshDesktopSession,
  signIn as signInToService,
  storeSession,
  type SessionUser,
  type SignedIn,
  type StorageMode,
} from './session';
import { pageSessionStorage, sessionDeps } from './sessionDeps';
import { serialWriter } from './sessionWrites';
import { texts } from './texts';
import { useCurrentUser } from './useCurrentUser';

export interface Session {
  loaded: boolean;
  token: string | null;
  user: SessionUser | null;
  // Counts sign-ins (a refresh that replaces the token included), so a workspace starts afresh with each.
  generation: number;
  authError: string | null;
  signIn: (username: string, password: string, remember: boolean) => Promise<SignedIn>;
  logOut: () => Promise<void>;
  // Takes changed members of the signed-in user (an administrator changed their own access) and stores the
  // record where the session lives.
  updateUser: (fields: Partial<SessionUser>) => void;
  // The user turned to the sign-in form (focused or changed it).
  markFormUsed: () => void;
}

export function useSessionState(): Session {
  const queryClient = useQueryClient();
  const [loaded, setLoaded] = useState(false);
  const [token, setToken] = useState<string | null>(null);
  const [user, setUser] = useState<SessionUser | null>(null);
  const [mode, setMode] = useState<StorageMode>('session');
  const [authError, setAuthError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const refreshTried = useRef(false);
  // The token as the latest change left it (a refresh or session end sets it before the next render).
  const tokenRef = useRef(token);
  tokenRef.current = token;
  const refreshBlocked = useRef(false);
  // The form shows while the stored session is read and checked: once the user turns to it (focus, a change,
  // a sign-in), the form decides, and a stored session read late (perhaps another user's) is left alone.
  const formUsed = useRef(false);
  const markFormUsed = useCallback(() => {
    formUsed.current = true;
  }, []);
  const epoch = useRef(0);
  const [serialWrite] = useState(() =>
    serialWriter((error) => console.warn('storing the session failed', errorText(error))),
  );

  const take = useCallback((signedIn: SignedIn) => {
    epoch.current += 1;
    setToken(signedIn.token);
    setUser(signedIn.user);
    setMode(signedIn.mode);
    setGeneration((g) => g + 1);
    setAuthError(null);
  }, []);

  // With no token: one automatic desktop refresh per page life, never after a log out. It is the stored
  // session's last chance, so once the user has turned to the form it is not tried: a sign-in made meanwhile
  // would otherwise store its session while the refresh stores another, and the two writes, mixed, leave
  // the store empty.
  useEffect(() => {
    if (!loaded || token || refreshTried.current || refreshBlocked.current || formUsed.current) return;
    let cancelled = false;
    (async () => {
      const deps = sessionDeps();
      const skip = () => refreshTried.current || refreshBlocked.current || formUsed.current;
      if (!(await hasRefreshToken(deps.store)) || skip()) return;
      refreshTried.current = true;
      const refreshed = await refreshDesktopSession(deps);
      if (refreshed && !cancelled && !refreshBlocked.current && !formUsed.current) take(refreshed);
    })();
    return () => {
      cancelled = true;
    };
  }, [loaded, token, take]);

  const endSession = useCallback(
    async (message: string | null) => {
      epoch.current += 1;
      setToken(null);
      setUser(null);
      setAuthError(message);
      await serialWrite(() => clearSession(sessionDeps()));
    },
    [serialWrite],
  );

  // A session the service rejected: the desktop refresh once more (it counts as the page's one refresh, so a
  // refresh token just rejected is not tried again), else the session ends. `current` says whether the
  // rejected session is still the page's, asked after every wait: a sign-in made meanwhile is never ended by
  // the late answer about the session before it.
  const renewOrEnd = useCallback(
    async (current: () => boolean) => {
      const deps = sessionDeps();
      if (!refreshBlocked.current && (await hasRefreshToken(deps.store)) && current()) {
        refreshTried.current = true;
        const refreshed = await refreshDesktopSession(deps);
        if (!current()) return;
        if (refreshed) {
          take(refreshed);
          return;
        }
      }
      if (current()) await endSession(texts.sessionExpired);
    },
    [take, endSession],
  );

  // A rejected user read of the held session.
  const onRejected = useCallback(async () => {
    const rejected = tokenRef.current;
    // The call's own recovery below has already renewed or ended the session.
    if (rejected === null) return;
    await renewOrEnd(() => tokenRef.current === rejected && !refreshBlocked.current);
  }, [renewOrEnd]);

  // The stored session, read once (after moving secrets an earlier installation left in web storage). The
  // form is on screen meanwhile, so a stored session takes its place only once the service has not rejected
  // it (or cannot be asked: offline, the stored session is worked with): an expired one never shows a
  // workspace that is gone again a moment later, taking the form, and what was being typed into it, away.
  useEffect(() => {
    let cancelled = false;
    const formFree = () => !cancelled && !formUsed.current;
    (async () => {
      const deps = sessionDeps();
      try {
        await migrateSecrets(deps.store, deps.local, pageSessionStorage());
      } catch (error) {
        console.warn('protected store migration failed', errorText(error));
      }
      const stored = await readStoredSession(deps).catch((error) => {
        console.warn('reading the stored session failed', errorText(error));
        return { token: null, user: null, mode: 'session' as const };
      });
      if (stored.token !== null && formFree()) {
        const answer = await auth.currentUser(stored.token).then(
          (user) => ({ user, rejected: false }),
          (error: unknown) => ({ user: null, rejected: isSessionRejected(error) }),
        );
        if (answer.rejected) await renewOrEnd(formFree);
        else if (formFree()) {
          setToken(stored.token);
          setUser(stored.user ?? answer.user);
          setMode(stored.mode);
        }
      }
      if (!cancelled) setLoaded(true);
    })();
    return () => {
      cancelled = true;
    };
  }, [renewOrEnd]);

  useCurrentUser({ token, mode, epoch, serialWrite, setUser, onRejected });

  // A 401 on any service call mid-work: the desktop refresh runs (the client holds one in flight for every
  // call that failed), the calls are repeated with the new token and the workspace stays as it is; without a
  // refresh the session ends with the expiry message.
  useEffect(() => {
    setSessionRecovery(async (failedToken) => {
      // Renewed by an earlier failure already, or ended: nothing to refresh.
      if (tokenRef.current !== failedToken) return tokenRef.current;
      const deps = sessionDeps();
      if (!refreshBlocked.current && (await hasRefreshToken(deps.store))) {
        // It counts as the page's automatic refresh: once it failed, an empty token does not try again.
        refreshTried.current = true;
        const refreshed = await refreshDesktopSession(deps);
        if (refreshed && !refreshBlocked.current) {
          epoch.current += 1;
          tokenRef.current = refreshed.token;
          setToken(refreshed.token);
          setUser(refreshed.user);
          setMode(refreshed.mode);
          return refreshed.token;
        }
      }
      if (tokenRef.current === failedToken) {
        tokenRef.current = null;
        await endSession(texts.sessionExpired);
      }
      return null;
    });
    return () => setSessionRecovery(null);
  }, [endSession]);

  const signIn = useCallback(
    async (username: string, password: string, remember: boolean) => {
      formUsed.current = true;
      // The error of an earlier try is no answer to this one.
      setAuthError(null);
      try {
        const result = await signInToService(sessionDeps(), username, password, remember);
        take(result);
        return result;
      } catch (error) {
        setAuthError(errorText(error));
        throw error;
      }
    },
    [take],
  );

  const logOut = useCallback(async () => {
    endServiceSession(tokenRef.current);
    refreshBlocked.current = true;
    epoch.current += 1;
    setToken(null);
    setUser(null);
    queryClient.clear();
    await serialWrite(() => forgetDevice(sessionDeps()));
  }, [queryClient, serialWrite]);

  const updateUser = useCallback(
    (fields: Partial<SessionUser>) => {
      if (!token || !user) return;
      const updated = { ...user, ...fields };
      setUser(updated);
      const written = epoch.current;
      void serialWrite(async () => {
        if (epoch.current === written) await storeSession(sessionDeps(), mode, token, updated);
      });
    },
    [token, user, mode, serialWrite],
  );

  return useMemo(
    () => ({ loaded, token, user, generation, authError, signIn, logOut, updateUser, markFormUsed }),
    [loaded, token, user, generation, authError, signIn, logOut, updateUser, markFormUsed],
  );
}
