import { useContext } from 'react';
import { SessionContext } from './SessionProvider';
import type { Session } from './useSessionState';

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession is used outside SessionProvider');
  return session;
}
