// What a call does when the service answers 401 for its token: the session's owner renews the session
// (the desktop refresh) once for every call that failed with that token, and each call is repeated with the
// new token; when no new token comes the session has ended and the failure stands.

import { ApiError } from './errors';

// Gives the token to repeat the call with, or null when there is none (the session ended).
export type SessionRecovery = (failedToken: string) => Promise<string | null>;

let recovery: SessionRecovery | null = null;
let inFlight: { token: string; answer: Promise<string | null> } | null = null;

export function setSessionRecovery(next: SessionRecovery | null): void {
  recovery = next;
  inFlight = null;
}

// One recovery at a time per failed token: callers that fail meanwhile wait for the same answer.
export function recoverSession(failedToken: string): Promise<string | null> {
  if (!recovery) return Promise.resolve(null);
  if (inFlight?.token === failedToken) return inFlight.answer;
  const answer = recovery(failedToken)
    .catch(() => null)
    .finally(() => {
      if (inFlight?.answer === answer) inFlight = null;
    });
  inFlight = { token: failedToken, answer };
  return answer;
}

// Runs `call` with `token`; a 401 for a real token is recovered once and the call repeated.
export async function withSessionRecovery<T>(token: string, call: (token: string) => Promise<T>): Promise<T> {
  try {
    return await call(token);
  } catch (error) {
    if (!token || !(error instanceof ApiError) || error.status !== 401) throw error;
    const renewed = await recoverSession(token);
    if (!renewed || renewed === token) throw error;
    return call(renewed);
  }
}
