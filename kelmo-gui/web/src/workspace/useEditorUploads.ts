// What the editor uploads: photos, attached to the selected cloud record or held for the record still to be
// made, and a data set read from a file; each stored in the user's upload folder.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { errorText } from '../cloud/errors';
import { uploadFile } from '../cloud/uploads';
import { markStale, mergeMeasurements } from './cacheUpdates';
import { checkDataset } from './dataset';
import { uploadFolder } from './drops';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import { workspaceTexts as t } from './texts';
import type { WorkspaceRow } from './types';
import type { MeasurementSelection } from './useMeasurementSelection';

export interface EditorUploadsInput {
  cloud: Cloud;
  token: string;
  username: string;
  isAdmin: boolean;
  notices: Notices;
  cloudMeasurements: WorkspaceRow[] | undefined;
  selection: MeasurementSelection;
}

const storedPathOf = (answer: unknown, fallback: string) => {
  const record = answer as { path?: unknown; filePath?: unknown } | null;
  const path = record?.path ?? record?.filePath;
  return typeof path === 'string' && path !== '' ? path : fallback;
};

export function useEditorUploads(input: EditorUploadsInput) {
  const { cloud, token, notices, selection } = input;
  const { selectedId, listedCloud, photoPaths, setPhotoPaths } = selection;
  const client = useQueryClient();
  const [uploadFolderText, setUploadFolder] = useState('');
  const [uploadPending, setUploadPending] = useState(false);
  const [deletingPhotoPath, setDeletingPhotoPath] = useState<string | null>(null);

  async function photoCall(work: () => Promise<unknown>, text: string) {
    try {
      const record = (await work()) as WorkspaceRow;
      mergeMeasurements(client, token, [record]);
      if (record?.id === selectedId) setPhotoPaths((record.photos ?? []).map((photo) => photo.filePath));
      notices.set('workspace', text);
    } catch (error) {
      notices.set('workspace', errorText(error));
    }
  }

  const attachPhoto = (id: number, path: string, sortOrder: number) =>
    photoCall(() => cloud.measurements.attachPhoto(id, path, sortOrder), t.photoAttached);

  // A local pool row has no cloud record to hold photos: photo actions wait until it is synchronised.
  const localSelected = selectedId !== null && selectedId < 0;

  async function uploadPhoto(file: File, forId: number | null = selectedId) {
    if (forId !== null && forId < 0) return;
    const folder = input.isAdmin && uploadFolderText.trim() !== '' ? uploadFolderText : input.isAdmin ? `users/${input.username}/photos` : 'photos';
    setUploadPending(true);
    try {
      const stored = storedPathOf(await uploadFile(token, file, folder), `${folder}/${file.name}`);
      markStale(client, workspaceKeys.files(token));
      const target = forId !== null && forId > 0 ? input.cloudMeasurements?.find((row) => row.id === forId) : undefined;
      if (target) {
        const count = forId === selectedId ? photoPaths.length : (target.photos ?? []).length;
        await attachPhoto(target.id, stored, count);
      } else setPhotoPaths((old) => (old.includes(stored) ? old : [...old, stored]));
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setUploadPending(false);
    }
  }

  async function togglePhoto(path: string, on: boolean) {
    if (localSelected) return;
    if (!listedCloud) {
      setPhotoPaths((old) => (on ? (old.includes(path) ? old : [...old, path]) : old.filter((p) => p !== path)));
      return;
    }
    if (on) {
      if (!photoPaths.includes(path)) await attachPhoto(listedCloud.id, path, photoPaths.length);
      return;
    }
    setDeletingPhotoPath(path);
    await photoCall(() => cloud.measurements.detachPhoto(listedCloud.id, path), t.photoRemoved);
    setDeletingPhotoPath(null);
  }

  // Removes the photo from the selected cloud measurement; without one, deletes the stored file.
  async function deletePhoto(path: string) {
    if (localSelected) return;
    if (listedCloud) return togglePhoto(path, false);
    setDeletingPhotoPath(path);
    try {
      await cloud.files.deleteFile(path);
      setPhotoPaths((old) => old.filter((p) => p !== path));
      markStale(client, workspaceKeys.files(token));
      notices.set('workspace', t.photoDeleted);
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setDeletingPhotoPath(null);
    }
  }

  async function datasetFromFile(file: File) {
    setUploadPending(true);
    try {
      const parsed = checkDataset(await file.text());
      const folder = uploadFolder(input.isAdmin, input.username, uploadFolderText);
      const stored = storedPathOf(await uploadFile(token, file, folder), folder ? `${folder}/${file.name}` : file.name);
      markStale(client, workspaceKeys.files(token));
      selection.datasets.show(stored, file.name, parsed);
    } catch (error) {
      selection.datasets.fail(errorText(error));
    } finally {
      setUploadPending(false);
    }
  }

  return {
    uploadFolder: uploadFolderText,
    uploadPending,
    deletingPhotoPath,
    setUploadFolder,
    uploadPhoto,
    togglePhoto,
    deletePhoto,
    datasetFromFile,
  };
}
