import { useMemo } from 'react';
import { useSession } from '../session/useSession';
import { admin } from './admin';
import { files } from './files';
import { jobs } from './jobs';
import { measurements } from './measurements';
import { projects } from './projects';
import { results } from './results';

type TokenCall = (token: string, ...args: never[]) => unknown;
type Bound<M extends Record<string, TokenCall>> = {
  [K in keyof M]: M[K] extends (token: string, ...args: infer A) => infer R ? (...args: A) => R : never;
};

// The wrappers of one domain with the token given once.
export function bindToken<M extends Record<string, TokenCall>>(module: M, token: string): Bound<M> {
  const bound: Record<string, unknown> = {};
  for (const [name, call] of Object.entries(module)) bound[name] = (...args: never[]) => call(token, ...args);
  return bound as Bound<M>;
}

// The cloud endpoints bound to the session's token; calls made while signed out go without one and are
// refused by the service.
export function useCloud() {
  const token = useSession().token ?? '';
  return useMemo(
    () => ({
      admin: bindToken(admin, token),
      files: bindToken(files, token),
      jobs: bindToken(jobs, token),
      measurements: bindToken(measurements, token),
      projects: bindToken(projects, token),
      results: bindToken(results, token),
    }),
    [token],
  );
}
