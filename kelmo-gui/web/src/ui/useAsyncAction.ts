import { useMutation } from '@tanstack/react-query';
import { useRef } from 'react';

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
