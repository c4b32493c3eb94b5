// The signed-in workspace's data and actions, given to every screen through `useWorkspace()`. The app shell
// mounts it once per sign-in, so nothing held here (parsed data sets, selection, drafts) outlives a session.

import { useQuery } from '@tanstack/react-query';
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useSession } from '../session/useSession';
import { prunedIds, updateExpansion } from '../ui/projectTree/expansion';
import { useNotices } from './notices';
import { defaultComputeServer, resultForJob } from './picks';
import { queryOptions } from './queries';
import type { WorkspaceRow } from './types';
import { useJsonDrops } from './useJsonDrops';
import { useMeasurementEditing } from './useMeasurementEditing';
import { usePhotoPreviews } from './usePhotoPreviews';
import { useProjectActions } from './useProjectActions';
import { useWorkspaceData } from './useWorkspaceData';

export interface WorkspaceProviderProps {
  tab: string;
  showTab: (tab: string) => void;
  // Local pool rows and the paths the local store lists (empty until the pool is shown).
  poolRows?: WorkspaceRow[];
  localPaths?: ReadonlySet<string>;
  children: ReactNode;
}

const noRows: WorkspaceRow[] = [];
const noPaths: ReadonlySet<string> = new Set();

function useWorkspaceState({ tab, showTab, poolRows = noRows, localPaths = noPaths }: Omit<WorkspaceProviderProps, 'children'>) {
  const session = useSession();
  const token = session.token ?? '';
  const username = session.user?.username ?? '';
  const role = session.user?.userRole;
  const isAdmin = role === 'ADMIN';
  const isExperimentUser = role === 'OPERATOR' || role === 'MANAGER' || role === 'ADMIN';
  const view = useMemo(() => ({ token, tab, isAdmin, isExperimentUser }), [token, tab, isAdmin, isExperimentUser]);
  const notices = useNotices();
  const [selectedJobId, setSelectedJobId] = useState<number | null>(null);
  const [selectedRunId, setSelectedRunId] = useState<string | null>(null);
  const [computeServerId, setComputeServerId] = useState<number | null>(null);
  const [sharingProjectId, setSharingProjectId] = useState<number | null>(null);
  const [fileSearch, setFileSearch] = useState('');
  const [selectedForData, setSelectedForData] = useState<number | null>(null);

  const data = useWorkspaceData({
    view,
    username,
    poolRows,
    selectedMeasurementId: selectedForData,
    selectedJobId,
    selectedRunId,
    computeServerId,
  });
  const editing = useMeasurementEditing({
    cloud: data.cloud,
    token,
    username,
    isAdmin,
    notices,
    rows: data.rows,
    cloudMeasurements: data.cloudMeasurements,
    projects: data.projects,
    files: data.files,
    localPaths,
    onSelected: (row) => {
      setSelectedForData(row?.id ?? null);
      if (!row) {
        setSelectedJobId(null);
        setSelectedRunId(null);
        return;
      }
      const result = data.standardResultFor(row);
      setSelectedRunId(result?.runId ?? null);
      setSelectedJobId(data.activeJobs.get(row.id)?.id ?? result?.jobId ?? null);
    },
  });
  // The first usable compute server once the list arrives; the selected job's result once it exists.
  useEffect(() => {
    const chosen = defaultComputeServer(data.computeServers, computeServerId);
    if (chosen !== computeServerId) setComputeServerId(chosen);
  }, [data.computeServers, computeServerId]);
  useEffect(() => {
    const runId = resultForJob(data.results, selectedJobId, selectedRunId);
    if (runId !== null) setSelectedRunId(runId);
  }, [data.results, selectedJobId, selectedRunId]);

  const members = useQuery(queryOptions.projectMembers(data.cloud, view, sharingProjectId));

  // Expanded ids of projects that are gone are dropped, against a list that has arrived only.
  const projectIds = useMemo(() => data.projects?.map((project) => project.id), [data.projects]);
  useEffect(() => {
    updateExpansion((state) => {
      const kept = prunedIds(state.expandedProjectIds, projectIds);
      return kept ? { expandedProjectIds: kept } : {};
    });
  }, [projectIds]);

  const projects = useProjectActions(data.cloud, token, notices, data.projects);
  const drops = useJsonDrops({ cloud: data.cloud, token, username, isAdmin, notices, editing, showTab });

  const photoPaths = useMemo(() => {
    const paths = new Set(editing.selectedPhotoPaths);
    for (const row of data.cloudMeasurements ?? []) for (const photo of row.photos ?? []) paths.add(photo.filePath);
    return [...paths];
  }, [data.cloudMeasurements, editing.selectedPhotoPaths]);
  const previews = usePhotoPreviews(photoPaths, (path) => data.cloud.files.fileRaw(path));

  const search = fileSearch.trim().toLowerCase();
  const filteredFiles = data.files.filter((file) =>
    `${file.name} ${file.folder ?? ''} ${file.path}`.toLowerCase().includes(search),
  );

  return {
    ...data,
    ...editing,
    ...projects,
    ...drops,
    isAdmin,
    isExperimentUser,
    // The screens' own queries of workspace data (compared results, export profiles) use the same keys.
    view,
    username,
    notices,
    tab,
    showTab,
    selectedJobId,
    setSelectedJobId,
    selectedRunId,
    setSelectedRunId,
    computeServerId,
    setComputeServerId,
    sharingProjectId,
    setSharingProjectId,
    projectMembers: members.data ?? [],
    projectMembersLoading: members.isLoading,
    fileSearch,
    setFileSearch,
    filteredFiles,
    photoPreviews: previews,
  };
}

export type Workspace = ReturnType<typeof useWorkspaceState>;

const WorkspaceContext = createContext<Workspace | null>(null);

export function WorkspaceProvider({ children, ...props }: WorkspaceProviderProps) {
  const workspace = useWorkspaceState(props);
  return <WorkspaceContext.Provider value={workspace}>{children}</WorkspaceContext.Provider>;
}

export function useWorkspace(): Workspace {
  const workspace = useContext(WorkspaceContext);
  if (!workspace) throw new Error('useWorkspace is used outside WorkspaceProvider');
  return workspace;
}
