// Trash actions: restore a measurement, delete one for good. Each leaves its text in the workspace notice and
// refreshes what a measurement's state touches; a failure leaves the caches (and the item) as they were.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { errorText } from '../cloud/errors';
import { markStale } from './cacheUpdates';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import { workspaceTexts as t } from './texts';
import { withRestored, type TrashedMeasurement } from './trash';
import type { WorkspaceRow } from './types';

export function useTrashActions(cloud: Cloud, token: string, notices: Notices) {
  const client = useQueryClient();
  const [restoringId, setRestoringId] = useState<number | null>(null);
  const [purgingId, setPurgingId] = useState<number | null>(null);
  const trashKey = workspaceKeys.trash(token);
  const measurementsKey = workspaceKeys.measurements(token);

  const dropFromTrash = (id: number) =>
    client.setQueryData<TrashedMeasurement[]>(trashKey, (old) => old?.filter((item) => item.id !== id));
  const refresh = () =>
    markStale(
      client,
      measurementsKey,
      trashKey,
      workspaceKeys.projects(token),
      workspaceKeys.jobs(token),
      ['results', token],
    );

  async function restore(item: TrashedMeasurement) {
    setRestoringId(item.id);
    try {
      const answer = (await cloud.measurements.restoreMeasurement(item.id)) as WorkspaceRow | null;
      const restored: WorkspaceRow =
        answer && typeof answer === 'object' && typeof answer.id === 'number' ? answer : { ...item, title: item.title ?? '' };
      client.setQueryData<WorkspaceRow[]>(measurementsKey, (old) => withRestored(old, restored));
      dropFromTrash(item.id);
      notices.set('workspace', t.measurementRestored(restored.title || item.title || ''));
      refresh();
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setRestoringId(null);
    }
  }

  async function purge(item: TrashedMeasurement) {
    setPurgingId(item.id);
    try {
      await cloud.measurements.deleteMeasurementPermanently(item.id);
      dropFromTrash(item.id);
      client.setQueryData<WorkspaceRow[]>(measurementsKey, (old) => old?.filter((row) => row.id !== item.id));
      notices.set('workspace', t.measurementPurged(item.title));
      refresh();
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setPurgingId(null);
    }
  }

  return { records: { restoringTrashId: restoringId, purgingTrashId: purgingId }, actions: { restoreTrashed: restore, purgeTrashed: purge } };
}
