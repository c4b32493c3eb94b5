// One synchronisation pass: every selected pool entry is marked, read, uploaded unchanged (or moved when the
// cloud already holds it) and marked again, one after another; the first failure ends the pass.

import { errorText } from '../../cloud/errors';
import type { DesktopSyncStatus, LocalMeasurementRecord } from '../../native/records.generated';
import type { WorkspaceRow } from '../types';
import { boundedErrorText } from './errorBound';
import { digitsId, entriesForPass, fileNameOf, isConflict, uploadedRecord, uploadMetadata, type PassOptions } from './rules';

export interface SyncAnswer {
  cloudMeasurementId: unknown;
  measurement?: unknown;
  sourceDataPath?: unknown;
}

export interface PassSteps {
  requestSync: () => Promise<DesktopSyncStatus>;
  listPool: () => Promise<LocalMeasurementRecord[]>;
  markUploading: (path: string) => Promise<unknown>;
  markUploaded: (path: string, cloudId: string) => Promise<unknown>;
  markFailed: (path: string, error: string, conflict: boolean) => Promise<unknown>;
  readFile: (path: string) => Promise<string>;
  upload: (metadata: unknown, fileName: string, text: string) => Promise<SyncAnswer>;
  move: (updates: unknown[]) => Promise<unknown>;
  // The cloud records an upload or a move gave back, and what they make stale.
  merged: (records: WorkspaceRow[], stale: Array<'measurements' | 'projects' | 'files'>) => void;
  autoAnalysis: (record: WorkspaceRow | null, cloudId: number) => void;
  // Whether this entry's upload or move starts its analysis even in a pass without automatic start (a
  // measurement's new entries that another pass took first).
  analysesEntry?: (entry: LocalMeasurementRecord) => boolean;
  // False once the session that started the pass has ended: then nothing more is shown or kept.
  live: () => boolean;
  setSyncStatus: (status: DesktopSyncStatus) => void;
  setPool: (pool: LocalMeasurementRecord[]) => void;
  notice: (text: string) => void;
}

const isRecord = (value: unknown): value is WorkspaceRow =>
  Boolean(value) && typeof value === 'object' && typeof (value as WorkspaceRow).id === 'number';

const analyses = (entry: LocalMeasurementRecord, steps: PassSteps, options: PassOptions) =>
  options.autoAnalysis === true || steps.analysesEntry?.(entry) === true;

async function moveEntry(entry: LocalMeasurementRecord, cloudId: number, steps: PassSteps, options: PassOptions) {
  const projectId = digitsId(entry.targetProjectId);
  const update =
    projectId === null
      ? { id: cloudId, title: entry.displayName, clearProject: true }
      : { id: cloudId, title: entry.displayName, projectId };
  const answer = await steps.move([update]);
  const records = Array.isArray(answer) ? answer.filter(isRecord) : [];
  steps.merged(records, ['measurements', 'projects']);
  await steps.markUploaded(entry.jsonPath, entry.cloudMeasurementId ?? String(cloudId));
  if (analyses(entry, steps, options)) steps.autoAnalysis(records.find((r) => r.id === cloudId) ?? null, cloudId);
}

async function uploadEntry(entry: LocalMeasurementRecord, text: string, steps: PassSteps, options: PassOptions) {
  const answer = await steps.upload(uploadMetadata(entry), fileNameOf(entry.jsonPath), text);
  const cloudId = String(answer.cloudMeasurementId ?? '');
  const numeric = digitsId(cloudId);
  if (!isRecord(answer.measurement) && numeric === null)
    throw new Error(`Desktop sync returned invalid measurement id: ${cloudId}`);
  const sourceDataPath = typeof answer.sourceDataPath === 'string' ? answer.sourceDataPath : undefined;
  const record = isRecord(answer.measurement) ? answer.measurement : uploadedRecord(entry, cloudId, sourceDataPath);
  steps.merged([record], ['measurements', 'projects', 'files']);
  await steps.markUploaded(entry.jsonPath, cloudId);
  if (analyses(entry, steps, options) && numeric !== null) steps.autoAnalysis(record, numeric);
}

// Runs the pass over the pool as the store gives it now. A failure before the loop ends it without a notice.
// Gives back the path of an entry whose failure the store would not record (it stays "uploading"), so the
// caller does not take it for pending work and start the next pass at once; else null.
export async function runPass(steps: PassSteps, options: PassOptions): Promise<string | null> {
  const status = await steps.requestSync();
  if (!steps.live()) return null;
  steps.setSyncStatus(status);
  const pool = await steps.listPool();
  if (!steps.live()) return null;
  steps.setPool(pool);
  for (const entry of entriesForPass(pool, options)) {
    try {
      await steps.markUploading(entry.jsonPath);
      const text = await steps.readFile(entry.jsonPath);
      const cloudId = digitsId(entry.cloudMeasurementId);
      if (cloudId !== null) await moveEntry(entry, cloudId, steps, options);
      else await uploadEntry(entry, text, steps, options);
    } catch (error) {
      const text = boundedErrorText(errorText(error));
      const conflict = isConflict(error);
      const recorded = await steps.markFailed(entry.jsonPath, text, conflict).then(
        () => true,
        () => false,
      );
      if (steps.live())
        steps.notice(
          conflict
            ? `Sync conflict for '${entry.displayName}'. Choose another project and retry.`
            : `Sync paused for '${entry.displayName}': ${text}`,
        );
      return recorded ? null : entry.jsonPath;
    }
    if (!steps.live()) return null;
  }
  return null;
}
