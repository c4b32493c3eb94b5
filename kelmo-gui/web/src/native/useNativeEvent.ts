import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from './bridge';

// Registers a native event listener for as long as the effect lives; a registration that completes after
// the effect ended is removed at once. The latest handler is called, so callers need not memoize it.
export function useNativeEvent<T>(event: string, enabled: boolean, warning: string, handler: (payload: T) => void) {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let stop: Unlisten | null = null;
    let ended = false;
    listen<T>(event, ({ payload }) => handlerRef.current(payload)).then(
      (unlisten) => {
        if (ended) unlisten();
        else stop = unlisten;
      },
      (error) => console.warn(warning, error),
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [event, enabled, warning]);
}
