import { createContext, type ReactNode } from 'react';
import { useSessionState, type Session } from './useSessionState';

export const SessionContext = createContext<Session | null>(null);

// Holds the one session of the page for everything below it.
export function SessionProvider({ children }: { children: ReactNode }) {
  const session = useSessionState();
  return <SessionContext.Provider value={session}>{children}</SessionContext.Provider>;
}
