// The local measurement store's commands. `ownerUsername` is the signed-in user's name, or null; each
// answer is the command's result unchanged.

import { invoke } from './bridge';
import type {
  DesktopSyncStatus,
  ImportLocalMeasurementRequest,
  LocalMeasurementRecord,
  ProjectSnapshotInput,
  ProjectSnapshotRecord,
} from './records.generated';

type Owner = string | null;

export const localStoreCommands = {
  list: (ownerUsername: Owner) =>
    invoke<LocalMeasurementRecord[]>('list_local_measurements', { request: { ownerUsername } }),
  importPath: (request: ImportLocalMeasurementRequest) =>
    invoke<LocalMeasurementRecord>('import_local_measurement_path', { request }),
  rename: (ownerUsername: Owner, path: string, displayName: string) =>
    invoke<LocalMeasurementRecord | null>('rename_local_measurement', { request: { ownerUsername, path, displayName } }),
  assign: (
    ownerUsername: Owner,
    paths: string[],
    targetProjectId: string | null,
    targetProjectPathSnapshot: string | null = null,
  ) =>
    invoke<LocalMeasurementRecord[]>('assign_local_measurements', {
      request: { ownerUsername, paths, targetProjectId, targetProjectPathSnapshot },
    }),
  // Answers how many records were removed.
  delete: (ownerUsername: Owner, paths: string[]) =>
    invoke<number>('delete_local_measurements', { request: { ownerUsername, paths } }),
  markUploading: (ownerUsername: Owner, path: string) =>
    invoke<LocalMeasurementRecord | null>('mark_local_measurement_uploading', { request: { ownerUsername, path } }),
  markUploaded: (ownerUsername: Owner, path: string, cloudMeasurementId: string) =>
    invoke<LocalMeasurementRecord | null>('mark_local_measurement_uploaded', {
      request: { ownerUsername, path, cloudMeasurementId },
    }),
  markUploadFailed: (ownerUsername: Owner, path: string, error: string, conflict = false) =>
    invoke<LocalMeasurementRecord | null>('mark_local_measurement_upload_failed', {
      request: { ownerUsername, path, error, conflict },
    }),
  syncProjectSnapshots: (ownerUsername: Owner, projects: ProjectSnapshotInput[]) =>
    invoke<ProjectSnapshotRecord[]>('sync_project_snapshots', { request: { ownerUsername, projects } }),
  listProjectSnapshots: (ownerUsername: Owner) =>
    invoke<ProjectSnapshotRecord[]>('list_project_snapshots', { request: { ownerUsername } }),
  desktopSyncStatus: () => invoke<DesktopSyncStatus>('desktop_sync_status'),
  requestDesktopSync: () => invoke<DesktopSyncStatus>('request_desktop_sync'),
  // Forgets the store's notices about the pool; answers the status without them.
  dismissNotices: () => invoke<DesktopSyncStatus>('dismiss_local_store_notices'),
};
