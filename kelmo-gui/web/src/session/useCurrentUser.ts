// Reads the signed-in user while a token is held: a fresh answer replaces the held user and is stored (unless
// the session moved on meanwhile); a read the service rejects hands over to `onRejected` once per failure.

import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, type MutableRefObject } from 'react';
import { auth } from '../cloud/auth';
import { isSessionRejected, storeSession, type SessionUser, type StorageMode } from './session';
import { sessionDeps } from './sessionDeps';

interface CurrentUserDeps {
  token: string | null;
  mode: StorageMode;
  epoch: MutableRefObject<number>;
  serialWrite: (task: () => Promise<void>) => Promise<void>;
  setUser: (user: SessionUser) => void;
  onRejected: () => Promise<void>;
}

export function useCurrentUser({ token, mode, epoch, serialWrite, setUser, onRejected }: CurrentUserDeps) {
  const currentUser = useQuery({
    queryKey: ['current-user', token],
    queryFn: () => auth.currentUser(token!),
    enabled: Boolean(token),
    staleTime: 30_000,
    retry: false,
  });

  useEffect(() => {
    if (!token || !currentUser.data) return;
    const fresh = currentUser.data;
    setUser(fresh);
    const written = epoch.current;
    void serialWrite(async () => {
      if (epoch.current === written) await storeSession(sessionDeps(), mode, token, fresh);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new answer is stored; a new token or mode brings its own answer, which is stored then
  }, [currentUser.data]);

  const handledError = useRef<unknown>(null);
  useEffect(() => {
    const error = currentUser.error;
    if (!token || !error || handledError.current === error || !isSessionRejected(error)) return;
    handledError.current = error;
    void onRejected();
  }, [currentUser.error, token, onRejected]);
}
