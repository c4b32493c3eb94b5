// The local pool's rules for the synchronisation pass and the workspace: which entries a pass takes, the
// rows pool entries become, the upload metadata, what counts as a conflict and when failed entries retry.

import { ApiError, errorText } from '../../cloud/errors';
import type { LocalMeasurementRecord, ProjectSnapshotInput, ProjectSnapshotRecord, UploadStatus } from '../../native/records.generated';
import type { CloudProject, WorkspaceRow } from '../types';

export const firstRetryDelayMs = 15_000;
export const retryPeriodMs = 60_000;
export const queueLimit = 20;

export interface PassOptions {
  includeFailed?: boolean;
  includeLocalOnly?: boolean;
  autoAnalysis?: boolean;
}

const titleSuffix: Record<UploadStatus, string> = {
  local_only: ' · local',
  assigned_pending_upload: ' · queued',
  uploading: ' · syncing',
  failed_retryable: ' · retry',
  failed_permanent: ' · conflict',
  uploaded: '',
};

// A stored id read as a number: all digits and small enough to be held exactly, else none. A longer digit
// run would round to another record's id.
export function digitsId(value: string | null | undefined): number | null {
  if (typeof value !== 'string' || !/^\d+$/.test(value)) return null;
  const id = Number(value);
  return Number.isSafeInteger(id) ? id : null;
}

// The negative id a pool entry's row carries. Two client ids may give the same number, so rows and look-ups
// go by `clientRef`; the id only marks a row as local.
export function localRowId(clientMeasurementId: string): number {
  let h = 0;
  for (let i = 0; i < clientMeasurementId.length; i += 1) h = (Math.imul(31, h) + clientMeasurementId.charCodeAt(i)) | 0;
  return -Math.max(1, Math.abs(h));
}

export function isPending(entry: LocalMeasurementRecord): boolean {
  return entry.uploadStatus === 'assigned_pending_upload' || entry.uploadStatus === 'uploading';
}

// The entries a pass uploads, in pool order.
export function entriesForPass(pool: LocalMeasurementRecord[], options: PassOptions): LocalMeasurementRecord[] {
  return pool.filter(
    (entry) =>
      isPending(entry) ||
      (options.includeFailed === true && entry.uploadStatus === 'failed_retryable') ||
      (options.includeLocalOnly === true && entry.uploadStatus === 'local_only'),
  );
}

// A conflict is the service refusing the content (409). A failure without a status (a store or shell
// error) counts only when it says so; a network error naming a port like :40912 is no conflict.
export function isConflict(error: unknown): boolean {
  if (error instanceof ApiError && error.status !== null) return error.status === 409;
  return /conflict/i.test(errorText(error));
}

// How long the retry timer waits after a pool change, given the last retry pass (0: none yet).
export function retryDelayMs(now: number, lastRetryAt: number): number {
  return Math.max(firstRetryDelayMs, retryPeriodMs - (now - lastRetryAt));
}

export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
export const shortNameOf = (path: string) => fileNameOf(path).replace(/\.json$/i, '');
// Paths as the store compares them: one kind of separator, no repeats, any letter case.
export const pathKey = (path: string) => path.replace(/\//g, '\\').replace(/\\+/g, '\\').toLowerCase();

// The paths one queueing call takes: repeats dropped, the first 20 kept.
export function pathsToQueue(paths: string[]): string[] {
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const path of paths) {
    const key = pathKey(path);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(path);
  }
  return kept.slice(0, queueLimit);
}

export function displayNameFor(path: string, ...pools: Array<LocalMeasurementRecord[] | undefined>): string {
  const key = pathKey(path);
  for (const pool of pools) {
    const found = pool?.find((entry) => pathKey(entry.jsonPath) === key);
    if (found) return found.displayName;
  }
  return shortNameOf(path);
}

export function uploadMetadata(entry: LocalMeasurementRecord) {
  return {
    clientMeasurementId: entry.clientMeasurementId,
    title: entry.displayName,
    projectId: digitsId(entry.targetProjectId),
    projectName: entry.targetProjectPathSnapshot ?? null,
    measuredAt: entry.measuredAt,
    sourceSha256: entry.jsonSha256,
    frequencyMinHz: entry.frequencyMinHz ?? null,
    frequencyMaxHz: entry.frequencyMaxHz ?? null,
    calibration: {
      serialNumber: entry.calibrationSerialNumber ?? null,
      calibrationVersion: entry.calibrationVersion ?? null,
      checksum: entry.calibrationChecksum ?? null,
    },
    hardware: entry.hardwareJson,
    measurementMetadata: entry.measurementMetadataJson,
  };
}

const joinLines = (lines: Array<string | null>) => lines.filter((line): line is string => line !== null).join('\n');
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// The workspace row of a pool entry that is assigned but not yet listed among the cloud measurements.
export function poolRow(entry: LocalMeasurementRecord, projects: CloudProject[]): WorkspaceRow {
  const projectId = digitsId(entry.targetProjectId);
  const project = projectId === null ? undefined : projects.find((p) => p.id === projectId);
  const hasRange = isNumber(entry.frequencyMinHz) && isNumber(entry.frequencyMaxHz);
  return {
    id: localRowId(entry.clientMeasurementId),
    title: entry.displayName + titleSuffix[entry.uploadStatus],
    clientRef: entry.clientMeasurementId,
    projectId,
    projectName: project?.name ?? entry.targetProjectPathSnapshot ?? null,
    sourceType: 'JSON_UPLOAD',
    sourceDataPath: entry.jsonPath,
    measurementConditions: joinLines([
      entry.profile ? `Profile: ${entry.profile}` : null,
      hasRange ? `Frequency range: ${entry.frequencyMinHz}-${entry.frequencyMaxHz} Hz` : null,
      `Local status: ${entry.uploadStatus}`,
    ]),
    notes: joinLines([
      `Captured locally from ${entry.jsonPath}.`,
      entry.calibrationVersion ? `Calibration: ${entry.calibrationVersion}` : null,
      entry.conflictStatus === 'needs_attention' ? 'Sync conflict needs attention.' : null,
    ]),
    measuredAt: entry.measuredAt,
    createdAt: entry.createdAt,
    updatedAt: entry.createdAt,
    photos: [],
  };
}

// `cloud` is the cloud's measurement list, undefined until it was read. Once it was read, an uploaded entry
// that it does not hold was trashed or deleted there: it is not shown as a local row again.
export function poolRows(pool: LocalMeasurementRecord[], cloud: WorkspaceRow[] | undefined, projects: CloudProject[]): WorkspaceRow[] {
  const listed = cloud ?? [];
  const refs = new Set(listed.map((row) => row.clientRef).filter((ref): ref is string => typeof ref === 'string'));
  const ids = new Set(listed.map((row) => row.id));
  return pool
    .filter((entry) => {
      if (entry.uploadStatus === 'local_only' || refs.has(entry.clientMeasurementId.trim())) return false;
      if (entry.uploadStatus === 'uploaded' && cloud !== undefined) return false;
      const cloudId = digitsId(entry.cloudMeasurementId);
      return cloudId === null || !ids.has(cloudId);
    })
    .map((entry) => poolRow(entry, projects));
}

// The pool entry behind a local row, found by its client id (two entries may share a row id).
export function entryOfRow(pool: LocalMeasurementRecord[], row: Pick<WorkspaceRow, 'id' | 'clientRef'>) {
  return pool.find((entry) => entry.clientMeasurementId === row.clientRef) ?? null;
}

// Each project's path, its ancestors' names joined by " / ".
export function projectPaths(projects: Array<Pick<CloudProject, 'id' | 'name' | 'parentProjectId'>>): Map<number, string> {
  const byId = new Map(projects.map((p) => [p.id, p]));
  const paths = new Map<number, string>();
  const pathOf = (id: number, seen: Set<number>): string => {
    const known = paths.get(id);
    if (known !== undefined) return known;
    const project = byId.get(id)!;
    const parent = project.parentProjectId ?? null;
    const path =
      parent !== null && byId.has(parent) && !seen.has(parent)
        ? `${pathOf(parent, seen.add(id))} / ${project.name}`
        : project.name;
    paths.set(id, path);
    return path;
  };
  for (const p of projects) pathOf(p.id, new Set());
  return paths;
}

export function snapshotInputs(projects: CloudProject[]): ProjectSnapshotInput[] {
  const paths = projectPaths(projects);
  return projects.map((p) => ({
    projectId: String(p.id),
    parentProjectId: p.parentProjectId === null || p.parentProjectId === undefined ? null : String(p.parentProjectId),
    name: p.name,
    path: paths.get(p.id) ?? p.name,
    updatedAt: p.updatedAt ?? null,
    deletedOrInaccessible: Boolean(p.archivedAt),
  }));
}

// The entry that tells the offline copy a project is gone (deleted here, or missing from a list read that
// succeeded): the store keeps such entries out of what it lists, so the copy never offers the project again.
export function goneSnapshot(snapshot: ProjectSnapshotRecord | ProjectSnapshotInput): ProjectSnapshotInput {
  return {
    projectId: snapshot.projectId,
    parentProjectId: snapshot.parentProjectId ?? null,
    name: snapshot.name,
    path: snapshot.path ?? snapshot.name,
    updatedAt: snapshot.updatedAt ?? null,
    deletedOrInaccessible: true,
  };
}

// What the offline copy gets after a list read that succeeded: every listed project, and each cached one the
// list no longer holds, marked gone.
export function snapshotUpdate(
  projects: CloudProject[],
  cached: ProjectSnapshotRecord[],
): { listed: ProjectSnapshotInput[]; gone: ProjectSnapshotInput[] } {
  const listed = snapshotInputs(projects);
  const ids = new Set(listed.map((p) => p.projectId));
  return { listed, gone: cached.filter((s) => !ids.has(s.projectId)).map(goneSnapshot) };
}

// The projects the workspace shows: the cloud's list whenever it was read (an empty list too: the last
// project may have been deleted), else (offline, or before the first answer) the cached snapshots.
export function workspaceProjects(cloud: CloudProject[] | undefined, snapshots: ProjectSnapshotRecord[]): CloudProject[] | undefined {
  if (cloud) return cloud;
  if (snapshots.length === 0) return cloud;
  return snapshots.flatMap((s) => {
    const id = Number(s.projectId);
    if (!Number.isSafeInteger(id)) return [];
    const parent = s.parentProjectId === null || s.parentProjectId === undefined ? null : Number(s.parentProjectId);
    return [
      {
        id,
        name: s.name,
        parentProjectId: parent !== null && Number.isSafeInteger(parent) ? parent : null,
        measurementCount: 0,
        createdAt: s.updatedAt,
        updatedAt: s.updatedAt,
        archivedAt: s.deletedOrInaccessible ? s.updatedAt : null,
      },
    ];
  });
}

// A record made from the entry when the service answers only with an id.
export function uploadedRecord(entry: LocalMeasurementRecord, cloudId: string, sourceDataPath?: string): WorkspaceRow {
  return {
    id: Number(cloudId),
    title: entry.displayName,
    clientRef: entry.clientMeasurementId,
    projectId: digitsId(entry.targetProjectId),
    projectName: entry.targetProjectPathSnapshot ?? null,
    sourceType: 'JSON_UPLOAD',
    sourceDataPath: sourceDataPath ?? entry.jsonPath,
    measuredAt: entry.measuredAt,
    photos: [],
    createdAt: entry.createdAt,
    updatedAt: entry.createdAt,
  };
}
