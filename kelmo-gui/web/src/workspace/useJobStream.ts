import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { keepJobEventsOpen } from '../cloud/jobEvents';
import { recoverSession } from '../cloud/sessionRecovery';
import { applyJobEvent } from './jobStream';

// The job event stream while a token exists. A stream refused with 401 asks for the session to be renewed
// like any other call, which gives a new token (and a new stream) or ends the session.
export function useJobStream(token: string | null) {
  const client = useQueryClient();
  useEffect(() => {
    if (!token) return;
    return keepJobEventsOpen(
      token,
      (job) => applyJobEvent(client, token, job),
      () => void recoverSession(token),
    );
  }, [token, client]);
}
