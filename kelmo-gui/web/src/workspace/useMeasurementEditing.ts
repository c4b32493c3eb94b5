// Selecting measurements and editing one record: the draft is filled on selection and by the actions below,
// never from a poll; its data set loads with the selection; saves, moves, deletes and photos go out with
// their notices.

import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../cloud/errors';
import { uploadFile } from '../cloud/uploads';
import { checkDataset } from './dataset';
import { dropMeasurement, markStale, mergeMeasurements } from './cacheUpdates';
import { touching, type Touched } from '../ui/keptEdits';
import { draftFromRow, draftWhenListed, emptyDraft, measurementPayload, type Draft } from './draft';
import { uploadFolder } from './drops';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import { cloudIds, firstSelection, selectedIdsAfter, selectionAfterDelete } from './selection';
import { workspaceTexts as t } from './texts';
import type { CloudProject, StoredFile, WorkspaceRow } from './types';
import { useAutosave } from './useAutosave';
import { useDatasets } from './useDatasets';

export interface EditingInput {
  cloud: Cloud;
  token: string;
  username: string;
  isAdmin: boolean;
  notices: Notices;
  rows: WorkspaceRow[];
  cloudMeasurements: WorkspaceRow[] | undefined;
  projects: CloudProject[] | undefined;
  files: StoredFile[];
  localPaths: ReadonlySet<string>;
  // Called when a selection also picks the measurement's job and result (the analysis screens' choice).
  onSelected?: (row: WorkspaceRow | null) => void;
}

const storedPathOf = (answer: unknown, fallback: string) => {
  const record = answer as { path?: unknown; filePath?: unknown } | null;
  const path = record?.path ?? record?.filePath;
  return typeof path === 'string' && path !== '' ? path : fallback;
};

export function useMeasurementEditing(input: EditingInput) {
  const { cloud, token, notices } = input;
  const client = useQueryClient();
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [selectedIds, setSelectedIds] = useState<number[]>([]);
  const [draft, setDraft] = useState<Draft>(emptyDraft);
  // The fields the user changed since the draft was filled: only an edited draft is autosaved.
  const [touched, setTouched] = useState<Touched<Draft>>(new Set());
  const edited = touched.size > 0;
  // A measurement selected before the list held its record: the record fills the draft when it arrives.
  const awaited = useRef<number | null>(null);
  const [photoPaths, setPhotoPaths] = useState<string[]>([]);
  const [uploadFolderText, setUploadFolder] = useState('');
  const [movingIds, setMovingIds] = useState<number[]>([]);
  const [savePending, setSavePending] = useState(false);
  const [deletingMeasurement, setDeletingMeasurement] = useState(false);
  const [uploadPending, setUploadPending] = useState(false);
  const [deletingPhotoPath, setDeletingPhotoPath] = useState<string | null>(null);
  const datasets = useDatasets(cloud, input.localPaths);
  const firstDone = useRef(false);

  const rowOf = (id: number | null) => (id === null ? undefined : input.rows.find((row) => row.id === id));
  const listedCloud = input.cloudMeasurements?.find((row) => row.id === selectedId && row.id > 0);
  const autosave = useAutosave({ cloud, token, selectedId, rows: input.cloudMeasurements, draft, sourcePath: datasets.state.sourcePath, edited });

  // The editor shows `row`: the draft `toDraft` makes of the one held, the photos and the data set.
  function show(row: WorkspaceRow, toDraft: (held: Draft) => Draft) {
    setDraft(toDraft);
    setPhotoPaths((row.photos ?? []).map((photo) => photo.filePath));
    input.onSelected?.(row);
    const path = row.sourceDataPath ?? null;
    const needsLoad = datasets.fillFrom(path);
    if (path && needsLoad && (token !== '' || row.id < 0)) {
      const stored = input.files.find((file) => file.path === path);
      void datasets.load(path, stored?.name ?? path.slice(path.lastIndexOf('/') + 1), row.id);
    }
  }

  function fill(row: WorkspaceRow | null) {
    setTouched(new Set());
    awaited.current = null;
    if (!row) {
      datasets.fillFrom(null);
      setDraft(emptyDraft);
      setPhotoPaths([]);
      input.onSelected?.(null);
      return;
    }
    show(row, () => draftFromRow(row));
  }

  function select(id: number | null, options: { append?: boolean } = {}) {
    if (id === null) firstDone.current = true;
    setSelectedIds((current) => selectedIdsAfter(current, id, options.append ?? false));
    setSelectedId(id);
    const row = rowOf(id) ?? null;
    fill(row);
    if (id !== null && !row) awaited.current = id;
  }

  // The awaited record arrived: it fills the fields the user left alone (the edits stay, and stay unsaved).
  useEffect(() => {
    const id = awaited.current;
    const row = id === null || id !== selectedId ? undefined : rowOf(id);
    if (!row) return;
    awaited.current = null;
    show(row, (held) => draftWhenListed(row, held, touched));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the awaited record comes with new rows; a new selection or edit alone must not fill the fields again
  }, [input.rows]);

  // The first measurement is selected once, when the list first arrives, unless the user has begun a new
  // record meanwhile (its fields keep what was typed).
  useEffect(() => {
    const first = firstSelection(input.cloudMeasurements, selectedId, firstDone.current || edited);
    if (input.cloudMeasurements) firstDone.current = true;
    if (first !== null) select(first);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first selection is made once, when the list arrives; a later selection or edit must not make it again
  }, [input.cloudMeasurements]);

  function startNew() {
    firstDone.current = true;
    setSelectedId(null);
    setSelectedIds([]);
    fill(null);
    notices.set('workspace', '');
  }

  const changeDraft = (change: Partial<Draft>) => {
    setTouched((old) => touching(old, change));
    setDraft((old) => ({ ...old, ...change }));
  };

  async function save() {
    // A local row reaches the cloud through the sync pass only; a record made here would duplicate it.
    if (selectedId !== null && selectedId < 0) return;
    const projectId = listedCloud ? (listedCloud.projectId ?? null) : draft.projectId;
    const payload = measurementPayload(draft, datasets.state.sourcePath, projectId);
    setSavePending(true);
    try {
      const record = (await (listedCloud
        ? cloud.measurements.updateMeasurement(listedCloud.id, payload)
        : cloud.measurements.createMeasurement({ ...payload, photos: photoPaths.map((filePath, i) => ({ filePath, sortOrder: i })) }))) as WorkspaceRow;
      mergeMeasurements(client, token, [record]);
      if (record && typeof record.id === 'number') {
        firstDone.current = true;
        setSelectedId(record.id);
        setSelectedIds([record.id]);
      }
      markStale(client, workspaceKeys.measurements(token), workspaceKeys.projects(token));
      notices.set('workspace', listedCloud ? t.measurementUpdated(payload.title) : t.measurementCreated(payload.title));
    } catch (error) {
      notices.set('workspace', errorText(error));
    } finally {
      setSavePending(false);
    }
  }

  async function deleteMeasurement(id = selectedId) {
    const row = rowOf(id);
    if (id === null || id < 0) return;
    setDeletingMeasurement(true);
    try {
      await cloud.measurements.trashMeasurement(id);
      const next = selectionAfterDelete(input.cloudMeasurements ?? [], selectedId, id);
      dropMeasurement(client, token, id);
      if (next !== selectedId) select(next);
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
      if (selectedId !== null && moving.includes(selectedId)) setDraft((old) => ({ ...old, projectId }));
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
      datasets.show(stored, file.name, parsed);
    } catch (error) {
      datasets.fail(errorText(error));
    } finally {
      setUploadPending(false);
    }
  }

  return {
    selectedMeasurementId: selectedId,
    selectedMeasurementIds: selectedIds,
    currentMeasurement: listedCloud ?? rowOf(selectedId) ?? null,
    draft,
    selectedPhotoPaths: photoPaths,
    uploadFolder: uploadFolderText,
    setUploadFolder,
    dataset: datasets.state,
    loadStoredSource: (file: StoredFile) => datasets.load(file.path, file.name, null),
    cachedDataset: datasets.cached,
    readDatasetAside: datasets.readAside,
    showDataset: datasets.show,
    autosaveState: autosave.state,
    autosaveError: autosave.error,
    retryAutosave: autosave.retry,
    movingMeasurementIds: movingIds,
    savePending,
    deletingMeasurement,
    uploadPending,
    deletingPhotoPath,
    select,
    // For actions that fill the editor themselves (records made from drops).
    selectRecord: (record: WorkspaceRow) => {
      firstDone.current = true;
      setSelectedId(record.id);
      setSelectedIds([record.id]);
      setTouched(new Set());
      awaited.current = null;
      setDraft(draftFromRow(record));
      setPhotoPaths([]);
    },
    // A pool entry just queued: its local row becomes the edited record and its result file is read from
    // this computer (a negative row id allows that).
    selectLocalRow: (row: WorkspaceRow) => {
      firstDone.current = true;
      setSelectedId(row.id);
      setSelectedIds([row.id]);
      setTouched(new Set());
      awaited.current = null;
      setDraft(draftFromRow(row));
      setPhotoPaths([]);
      const path = row.sourceDataPath ?? null;
      if (path && datasets.fillFrom(path)) void datasets.load(path, path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1), row.id);
    },
    startNew,
    changeDraft,
    save,
    deleteMeasurement,
    moveCloudMeasurements,
    uploadPhoto,
    togglePhoto,
    deletePhoto,
    datasetFromFile,
  };
}
