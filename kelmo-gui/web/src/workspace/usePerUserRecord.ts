// A record kept per signed-in user in web storage. The held value is tagged with the user it was read for:
// after a user switch the new user's record is read before anything is shown or written, so a change made
// in between never lands under the new user's key with the old user's value.

import { useCallback, useState } from 'react';
import { localStore, type KeyValueStorage } from '../storage/storageKeys';

type Reader<T> = (storage: KeyValueStorage | null, username: string) => T;
type Writer<T> = (storage: KeyValueStorage | null, username: string, value: T) => void;

export function usePerUserRecord<T>(username: string, read: Reader<T>, write: Writer<T>) {
  const [held, setHeld] = useState(() => ({ user: username, value: read(localStore(), username) }));
  let current = held;
  if (held.user !== username) {
    current = { user: username, value: read(localStore(), username) };
    setHeld(current);
  }
  const update = useCallback(
    (change: (old: T) => T) => {
      setHeld((old) => {
        const next = change(old.value);
        write(localStore(), old.user, next);
        return { user: old.user, value: next };
      });
    },
    [write],
  );
  return [current.value, update] as const;
}
