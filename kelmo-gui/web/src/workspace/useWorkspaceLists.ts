// The lists single screens read from the workspace: the shared project's members, the trash, the experiment
// profiles, the stored files matching the search, and the previews of every photo a record shows.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { none } from '../ui/stableValues';
import { queryOptions, type Cloud, type WorkspaceView } from './queries';
import type { TrashedMeasurement } from './trash';
import type { StoredFile, WorkspaceRow } from './types';
import { usePhotoPreviews } from './usePhotoPreviews';

export interface WorkspaceListsInput {
  cloud: Cloud;
  view: WorkspaceView;
  sharingProjectId: number | null;
  files: StoredFile[];
  fileSearch: string;
  cloudMeasurements: WorkspaceRow[] | undefined;
  // The photos of the record being edited, which may not be any listed record's yet.
  selectedPhotoPaths: string[];
}

export function useWorkspaceLists({ cloud, view, sharingProjectId, files, fileSearch, cloudMeasurements, selectedPhotoPaths }: WorkspaceListsInput) {
  const members = useQuery(queryOptions.projectMembers(cloud, view, sharingProjectId));
  // The trash is read only while its tab is open.
  const trashList = useQuery(queryOptions.trash(cloud, view));
  const experimentProfiles = useQuery(queryOptions.experimentProfiles(cloud, view));

  const photoPaths = useMemo(() => {
    const paths = new Set(selectedPhotoPaths);
    for (const row of cloudMeasurements ?? []) for (const photo of row.photos ?? []) paths.add(photo.filePath);
    return [...paths];
  }, [cloudMeasurements, selectedPhotoPaths]);
  const previews = usePhotoPreviews(photoPaths, (path) => cloud.files.fileRaw(path));

  const search = fileSearch.trim().toLowerCase();
  const filteredFiles = useMemo(
    () => files.filter((file) => `${file.name} ${file.folder ?? ''} ${file.path}`.toLowerCase().includes(search)),
    [files, search],
  );
  const trashItems = trashList.data as TrashedMeasurement[] | undefined;
  const trash = useMemo(
    () => ({ items: trashItems ?? none, loading: trashList.isLoading, loaded: trashItems !== undefined, error: trashList.error }),
    [trashItems, trashList.isLoading, trashList.error],
  );

  return {
    experimentProfiles: experimentProfiles.data,
    experimentProfilesLoading: experimentProfiles.isLoading,
    trash,
    projectMembers: members.data ?? none,
    projectMembersLoading: members.isLoading,
    filteredFiles,
    photoPreviews: previews,
  };
}
