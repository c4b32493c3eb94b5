import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { keepJobEventsOpen } from './jobEvents';

// The job event stream, kept open while a token exists; a job update makes every job query stale.
export function useJobEvents(token: string | null) {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!token) return;
    return keepJobEventsOpen(token, () => {
      void queryClient.invalidateQueries({ queryKey: ['jobs'] });
    });
  }, [token, queryClient]);
}
