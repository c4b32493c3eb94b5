// Saving, deleting and moving measurement records, each with its notice; the selection follows what the
// service answered.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { errorText } from '../cloud/errors';
import { dropMeasurement, markStale, mergeMeasurements } from './cacheUpdates';
import { measurementPayload } from './draft';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import { cloudIds, selectionAfterDelete } from './selection';
import { workspaceTexts as t } from './texts';
import type { CloudProject, WorkspaceRow } from './types';
import type { MeasurementSelection } from './useMeasurementSelection';

export interface RecordSavingInput {
  cloud: Cloud;
  token: string;
  notices: Notices;
  cloudMeasurements: WorkspaceRow[] | undefined;
  projects: CloudProject[] | undefined;
  selection: MeasurementSelection;
}

export function useRecordSaving(input: RecordSavingInput) {
  const { cloud, token, notices, selection } = input;
  const { selectedId, draft, listedCloud } = selection;
  const client = useQueryClient();
  const [movingIds, setMovingIds] = useState<number[]>([]);
  const [savePending, setSavePending] = useState(false);
  const [deletingMeasurement, setDeletingMeasurement] = useState(false);

  async function save() {
    // A local row reaches the cloud through the sync pass only; a record made here would duplicate it.
    if (selectedId !== null && selectedId < 0) return;
    const projectId = listedCloud ? (listedCloud.projectId ?? null) : draft.projectId;
    const payload = measurementPayload(draft, selection.datasets.state.sourcePath, projectId);
    setSavePending(true);
    try {
      const record = (await (listedCloud
        ? cloud.measurements.updateMeasurement(listedCloud.id, payload)
        : cloud.measurements.createMeasurement({
            ...payload,
            photos: selection.photoPaths.map((filePath, i) => ({ filePath, sortOrder: i })),
          }))) as WorkspaceRow;
      mergeMeasurements(client, token, [record]);
      if (record && typeof record.id === 'number') selection.settleOn(record.id);
      markStale(client, workspaceKeys.measurements(token), workspaceKeys.projects(token));
      notices.set('workspace', listedCloud ? t.measurementUpdated(payload.title) : t.measurementCreated(payload.title));
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setSavePending(false);
    }
  }

  async function deleteMeasurement(id = selectedId) {
    const row = selection.rowOf(id);
    if (id === null || id < 0) return;
    setDeletingMeasurement(true);
    try {
      await cloud.measurements.trashMeasurement(id);
      const next = selectionAfterDelete(input.cloudMeasurements ?? [], selectedId, id);
      dropMeasurement(client, token, id);
      if (next !== selectedId) selection.select(next);
      markStale(client, workspaceKeys.measurements(token), workspaceKeys.projects(token), ['jobs', token], ['results', token]);
      notices.set('workspace', t.measurementDeleted(row?.title || null));
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setDeletingMeasurement(false);
    }
  }

  // Local pool rows never reach the service: they are left out of the move.
  async function moveCloudMeasurements(ids: number[], projectId: number | null) {
    const moving = cloudIds(ids);
    if (moving.length === 0) return;
    setMovingIds(moving);
    try {
      const updates = moving.map((id) => (projectId === null ? { id, clearProject: true } : { id, projectId }));
      const answer = await cloud.measurements.bulkUpdateMeasurements(updates);
      const records = (Array.isArray(answer) ? answer : []) as WorkspaceRow[];
      mergeMeasurements(client, token, records);
      if (selectedId !== null && moving.includes(selectedId)) selection.setDraft((old) => ({ ...old, projectId }));
      markStale(client, workspaceKeys.measurements(token), workspaceKeys.projects(token));
      const first = records[0];
      const project = projectId === null ? null : (input.projects?.find((p) => p.id === projectId)?.name ?? first?.projectName ?? '');
      if (!first) notices.set('workspace', t.measurementUpdatedPlain);
      else if (moving.length === 1) notices.set('workspace', t.movedOne(first.title, project));
      else notices.set('workspace', t.movedSeveral(moving.length, project));
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setMovingIds([]);
    }
  }

  return { movingIds, savePending, deletingMeasurement, save, deleteMeasurement, moveCloudMeasurements };
}
