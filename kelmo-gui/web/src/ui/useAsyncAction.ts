import { useMutation } from '@tanstack/react-query';
import { useRef, useState } from 'react';

export interface AsyncAction<A extends unknown[]> {
  run: (...args: A) => void;
  pending: boolean;
}

// One user action at a time: `run` does nothing while an earlier run is under way, `pending` says whether
// one is. The outcome goes to `onDone` or `onFailed`; a failure without `onFailed` is the action's own to
// show (it was reported where it happened).
export function useAsyncAction<A extends unknown[], R>(
  action: (...args: A) => Promise<R>,
  onDone?: (result: R) => void,
  onFailed?: (error: unknown) => void,
): AsyncAction<A> {
  const running = useRef(false);
  const mutation = useMutation({
    mutationFn: (args: A) => action(...args),
    onSuccess: (result) => onDone?.(result),
    onError: (error) => onFailed?.(error),
    onSettled: () => {
      running.current = false;
    },
  });
  return {
    run: (...args: A) => {
      if (running.current) return;
      running.current = true;
      mutation.mutate(args);
    },
    pending: mutation.isPending,
  };
}

export interface KeyedAsyncAction<K, A extends unknown[]> {
  // Settles when the run for `key` is over (at once when one was already under way); never rejects.
  run: (key: K, ...args: A) => Promise<void>;
  // The keys whose runs are under way, in the order they started.
  pending: K[];
}

// One run at a time per key, several keys at once (a row's own button beside another row's): `run` does
// nothing for a key whose earlier run is under way. Outcomes go as in `useAsyncAction`, with the run's key
// and arguments.
export function useKeyedAsyncAction<K, A extends unknown[], R>(
  action: (key: K, ...args: A) => Promise<R>,
  onDone?: (result: R, key: K, ...args: A) => void,
  onFailed?: (error: unknown, key: K, ...args: A) => void,
): KeyedAsyncAction<K, A> {
  const running = useRef(new Set<K>());
  const [pending, setPending] = useState<K[]>([]);
  return {
    run: async (key: K, ...args: A) => {
      if (running.current.has(key)) return;
      running.current.add(key);
      setPending((keys) => [...keys, key]);
      try {
        const result = await action(key, ...args);
        onDone?.(result, key, ...args);
      } catch (error) {
        onFailed?.(error, key, ...args);
      } finally {
        running.current.delete(key);
        setPending((keys) => keys.filter((k) => !Object.is(k, key)));
      }
    },
    pending,
  };
}
