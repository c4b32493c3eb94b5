import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { keepJobEventsOpen } from '../cloud/jobEvents';
import { applyJobEvent } from './jobStream';

// The job event stream while a token exists. A refused stream re-reads the signed-in user, so the session
// rules refresh the token (which opens a new stream) or end the session.
export function useJobStream(token: string | null) {
  const client = useQueryClient();
  useEffect(() => {
    if (!token) return;
    return keepJobEventsOpen(
      token,
      (job) => applyJobEvent(client, token, job),
      () => void client.invalidateQueries({ queryKey: ['current-user', token] }),
    );
  }, [token, client]);
}
