// Experiment-profile actions: copy, save, archive, make the global default. Each runs on its own (one
// pending flag per profile and action), leaves its text in the experiment-profile notice and reloads the list.

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { errorText } from '../cloud/errors';
import { markStale } from './cacheUpdates';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import { workspaceTexts as t } from './texts';

export type ProfileAction = 'new' | 'duplicate' | 'copy' | 'save' | 'archive' | 'makeDefault';

const nameOf = (answer: unknown) =>
  answer && typeof answer === 'object' && typeof (answer as { name?: unknown }).name === 'string'
    ? (answer as { name: string }).name
    : '';

export function useProfileActions(cloud: Cloud, token: string, notices: Notices) {
  const client = useQueryClient();
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const mark = (key: string, on: boolean) =>
    setPending((old) => {
      const next = new Set(old);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  async function run(id: number, action: ProfileAction, work: () => Promise<unknown>, text: (name: string) => string) {
    const key = `${id}:${action}`;
    mark(key, true);
    try {
      const answer = await work();
      notices.set('experimentProfile', text(nameOf(answer)));
      markStale(client, workspaceKeys.experimentProfiles(token));
    } catch (error) {
      notices.set('experimentProfile', errorText(error));
    } finally {
      mark(key, false);
    }
  }
  const p = cloud.jobs;

  const profilePending = useCallback((id: number, action: ProfileAction) => pending.has(`${id}:${action}`), [pending]);
  return {
    records: { profilePending },
    actions: {
      // `name` absent: the service picks its own default name for the copy.
      copyProfile: (id: number, action: ProfileAction, name?: string) =>
        run(id, action, () => p.copyExperimentProfile(id, name === undefined ? {} : { name }), t.profileCopied),
      saveProfile: (id: number, body: unknown) => run(id, 'save', () => p.saveExperimentProfile(id, body), t.profileSaved),
      archiveProfile: (id: number) => run(id, 'archive', () => p.archiveExperimentProfile(id), t.profileArchived),
      makeDefaultProfile: (id: number) => run(id, 'makeDefault', () => p.makeGlobalDefaultProfile(id), t.profileMadeDefault),
    },
  };
}
