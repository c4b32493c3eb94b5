// Records from dropped JSON result files: each file is checked, stored and made a measurement record; the
// last one made becomes the edited record and the drop ends with one notice.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { errorText } from '../cloud/errors';
import { uploadFile } from '../cloud/uploads';
import { markStale, mergeMeasurements } from './cacheUpdates';
import { checkDataset } from './dataset';
import { dropSummaryText, droppedRecord, noJsonText, pickDropFiles, uploadFolder } from './drops';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import type { WorkspaceRow } from './types';
import type { MeasurementEditing } from './useMeasurementEditing';

interface DropInput {
  cloud: Cloud;
  token: string;
  username: string;
  isAdmin: boolean;
  notices: Notices;
  editing: MeasurementEditing;
  showTab: (tab: string) => void;
}

const storedPathOf = (answer: unknown, fallback: string) => {
  const path = (answer as { path?: unknown } | null)?.path;
  return typeof path === 'string' && path !== '' ? path : fallback;
};

export function useJsonDrops({ cloud, token, username, isAdmin, notices, editing, showTab }: DropInput) {
  const client = useQueryClient();
  const [pending, setPending] = useState(false);

  async function createFromJsonFiles(files: File[], projectId: number | null, tab: string) {
    const { kept, nonJson, overLimit } = pickDropFiles(files);
    if (kept.length === 0) {
      notices.set('workspace', noJsonText(overLimit));
      return;
    }
    setPending(true);
    notices.set('workspace', '');
    const created: Array<{ title: string; storedName: string; record: WorkspaceRow; path: string }> = [];
    const failures: string[] = [];
    let lastSet = null as ReturnType<typeof checkDataset> | null;
    for (const file of kept) {
      try {
        const dataset = checkDataset(await file.text());
        const folder = uploadFolder(isAdmin, username, editing.records.uploadFolder, '/measurements');
        const answer = await uploadFile(token, file, folder);
        const path = storedPathOf(answer, folder ? `${folder}/${file.name}` : file.name);
        const storedName = ((answer as { name?: unknown } | null)?.name as string | undefined) ?? path.slice(path.lastIndexOf('/') + 1);
        const record = (await cloud.measurements.createMeasurement(droppedRecord(dataset, file.name, path, projectId))) as WorkspaceRow;
        created.push({ title: file.name, storedName, record, path });
        lastSet = dataset;
      } catch (error) {
        failures.push(`${file.name}: ${errorText(error)}`);
      }
    }
    const last = created[created.length - 1];
    if (last && lastSet) {
      mergeMeasurements(client, token, created.map((entry) => entry.record));
      editing.actions.selectRecord(last.record);
      editing.actions.showDataset(last.path, last.storedName, lastSet);
      showTab(tab);
      markStale(client, workspaceKeys.files(token), workspaceKeys.measurements(token), workspaceKeys.projects(token));
    }
    notices.set('workspace', dropSummaryText({ created, failures, nonJson, overLimit, intoProject: projectId !== null }));
    setPending(false);
  }

  return { records: { createMeasurementFromJsonPending: pending }, actions: { createFromJsonFiles } };
}
