import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from './bridge';

// Registers a native event listener for as long as the effect lives; a registration that completes after
// the effect ended is removed at once. The latest handler is called, so callers need not memoize it.
// `resync`, when given, re-reads the state the event keeps current: it runs once the listener is live and
// again whenever the event stream reopens (see `listen`), never after the effect ended.
export function useNativeEvent<T>(
  event: string,
  enabled: boolean,
  warning: string,
  handler: (payload: T) => void,
  resync?: () => void,
) {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const resyncRef = useRef(resync);
  resyncRef.current = resync;
  const resyncs = resync !== undefined;
  useEffect(() => {
    if (!enabled) return;
    let stop: Unlisten | null = null;
    let ended = false;
    const again = resyncs
      ? () => {
          if (!ended) resyncRef.current?.();
        }
      : undefined;
    listen<T>(event, ({ payload }) => handlerRef.current(payload), again).then(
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
  }, [event, enabled, warning, resyncs]);
}
