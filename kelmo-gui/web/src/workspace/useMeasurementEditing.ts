// Selecting measurements and editing one record (`useMeasurementSelection`), its autosave, saves, moves and
// deletes (`useRecordSaving`), and its photos and uploaded data set (`useEditorUploads`), given to the
// workspace as its selection, records and actions.

import type { CloudProject, StoredFile } from './types';
import { useAutosave } from './useAutosave';
import { useEditorUploads } from './useEditorUploads';
import { useMeasurementSelection, type SelectionInput } from './useMeasurementSelection';
import { useRecordSaving } from './useRecordSaving';

export interface EditingInput extends SelectionInput {
  username: string;
  isAdmin: boolean;
  projects: CloudProject[] | undefined;
}

export function useMeasurementEditing(input: EditingInput) {
  const { cloud, token } = input;
  const selection = useMeasurementSelection(input);
  const { datasets } = selection;
  const saving = useRecordSaving({ ...input, selection });
  const uploads = useEditorUploads({ ...input, selection });
  const autosave = useAutosave({
    cloud,
    token,
    selectedId: selection.selectedId,
    rows: input.cloudMeasurements,
    draft: selection.draft,
    sourcePath: datasets.state.sourcePath,
    edited: selection.edited,
  });

  return {
    selection: {
      selectedMeasurementId: selection.selectedId,
      selectedMeasurementIds: selection.selectedIds,
      currentMeasurement: selection.current,
      draft: selection.draft,
      selectedPhotoPaths: selection.photoPaths,
      dataset: datasets.state,
    },
    records: {
      uploadFolder: uploads.uploadFolder,
      cachedDataset: datasets.cached,
      autosaveState: autosave.state,
      autosaveError: autosave.error,
      movingMeasurementIds: saving.movingIds,
      savePending: saving.savePending,
      deletingMeasurement: saving.deletingMeasurement,
      uploadPending: uploads.uploadPending,
      deletingPhotoPath: uploads.deletingPhotoPath,
    },
    actions: {
      setUploadFolder: uploads.setUploadFolder,
      loadStoredSource: (file: StoredFile) => datasets.load(file.path, file.name, null),
      readDatasetAside: datasets.readAside,
      showDataset: datasets.show,
      retryAutosave: autosave.retry,
      select: selection.select,
      selectRecord: selection.selectRecord,
      selectLocalRow: selection.selectLocalRow,
      startNew: selection.startNew,
      changeDraft: selection.changeDraft,
      save: saving.save,
      deleteMeasurement: saving.deleteMeasurement,
      moveCloudMeasurements: saving.moveCloudMeasurements,
      uploadPhoto: uploads.uploadPhoto,
      togglePhoto: uploads.togglePhoto,
      deletePhoto: uploads.deletePhoto,
      datasetFromFile: uploads.datasetFromFile,
    },
  };
}

export type MeasurementEditing = ReturnType<typeof useMeasurementEditing>;
