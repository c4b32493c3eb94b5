// The signed-in workspace's data and actions, given to every screen through `useWorkspace()`. The app shell
// mounts it once per sign-in, so nothing held here (parsed data sets, selection, drafts) outlives a session.

import { useQuery } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { none, useShallowStable } from '../ui/stableValues';
import { useSession } from '../session/useSession';
import { prunedIds, updateExpansion } from '../ui/projectTree/expansion';
import { useNotices } from './notices';
import { defaultComputeServer, resultForJob } from './picks';
import { queryOptions } from './queries';
import { useAnalysisActions, type SyncPass } from './useAnalysisActions';
import { useComparison } from './useComparison';
import type { AutoAnalysisStart } from './sync/autoAnalysis';
import { forgetProjectSnapshot, useLocalPool, useProjectSnapshotCache } from './sync/useLocalPool';
import { useQueueing } from './sync/useQueueing';
import { useSyncPass } from './sync/useSyncPass';
import { rowSyncState } from './sync/syncState';
import type { WorkspaceRow } from './types';
import { useJsonDrops } from './useJsonDrops';
import { useMeasurementEditing } from './useMeasurementEditing';
import { usePhotoPreviews } from './usePhotoPreviews';
import { useProjectActions } from './useProjectActions';
import type { TrashedMeasurement } from './trash';
import { useAdminActions } from './useAdminActions';
import { usePreferences } from './usePreferences';
import { useProfileActions } from './useProfileActions';
import { useTrashActions } from './useTrashActions';
import { useWorkspaceData } from './useWorkspaceData';

export interface WorkspaceProviderProps {
  tab: string;
  showTab: (tab: string) => void;
  children: ReactNode;
}

function useWorkspaceState({ tab, showTab }: Omit<WorkspaceProviderProps, 'children'>) {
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

  const local = useLocalPool(username);
  const localPaths = useMemo(() => new Set(local.pool.map((entry) => entry.jsonPath)), [local.pool]);
  const data = useWorkspaceData({
    view,
    username,
    pool: local.pool,
    snapshots: local.snapshots,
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

  useProjectSnapshotCache(username, data.cloudProjects, local);
  // The sync pass starts automatic analysis, which the analysis actions below own; the ref breaks the cycle.
  const autoAnalysis = useRef<AutoAnalysisStart | undefined>(undefined);
  const sync = useSyncPass({
    cloud: data.cloud,
    token,
    username,
    local,
    notices,
    cloudMeasurements: data.cloudMeasurements,
    onAutoAnalysis: (record, id) => autoAnalysis.current?.(record, id),
  });
  const syncPass: SyncPass = ({ autoStart, ...rest }) => sync.runSyncPass({ ...rest, autoAnalysis: autoStart });
  const queueing = useQueueing({
    username,
    token,
    local,
    notices,
    projects: data.projects,
    runSyncPass: sync.runSyncPass,
    selectLocalRow: editing.selectLocalRow,
  });

  // The one move both project trees ask for (their rows hold cloud records and local pool entries alike):
  // cloud records go to the service, local rows back through the pool and a sync pass.
  const { moveCloudMeasurements, ...editingMembers } = editing;
  const moveMeasurements = (ids: number[], projectId: number | null) => {
    const local = data.rows.filter((row) => row.id < 0 && ids.includes(row.id));
    if (local.length > 0) void queueing.reassignLocalRows(local, projectId);
    return moveCloudMeasurements(ids, projectId);
  };

  const projectActions = useProjectActions(data.cloud, token, notices, data.projects);
  const projects = {
    ...projectActions,
    deleteProject: async (id: number) => {
      const shown = data.projects;
      const deleted = await projectActions.deleteProject(id);
      if (deleted) forgetProjectSnapshot(username, shown, id, local);
      return deleted;
    },
  };
  // The trash is read only while its tab is open; the administration reads only for an administrator.
  const trashList = useQuery(queryOptions.trash(data.cloud, view));
  const trashActions = useTrashActions(data.cloud, token, notices);
  const preferences = usePreferences(data.cloud, view);
  const experimentProfiles = useQuery(queryOptions.experimentProfiles(data.cloud, view));
  const profileActions = useProfileActions(data.cloud, token, notices);
  const admin = useAdminActions(data.cloud, view, notices, { username, update: (access) => session.updateUser({ ...access }) });
  const drops = useJsonDrops({ cloud: data.cloud, token, username, isAdmin, notices, editing, showTab });

  const photoPaths = useMemo(() => {
    const paths = new Set(editing.selectedPhotoPaths);
    for (const row of data.cloudMeasurements ?? []) for (const photo of row.photos ?? []) paths.add(photo.filePath);
    return [...paths];
  }, [data.cloudMeasurements, editing.selectedPhotoPaths]);
  const previews = usePhotoPreviews(photoPaths, (path) => data.cloud.files.fileRaw(path));

  const analysis = useAnalysisActions({
    data,
    editing,
    notices,
    view,
    username,
    showTab,
    computeServerId,
    selectedJobId,
    setSelectedJobId,
    setSelectedRunId,
    syncPass,
    analyseOnUpload: sync.analyseOnUpload,
  });
  const comparison = useComparison({
    cloud: data.cloud,
    view,
    rows: data.rows,
    results: data.results,
    standardResultFor: data.standardResultFor,
    selectMeasurement: (id) => editing.select(id),
    setSelectedRunId,
    setSelectedJobId,
  });
  autoAnalysis.current = (record, id) => {
    const row = record ?? data.rows.find((r) => r.id === id);
    if (row) void analysis.startAutomaticAnalysis(row);
  };

  const search = fileSearch.trim().toLowerCase();
  const filteredFiles = useMemo(
    () => data.files.filter((file) => `${file.name} ${file.folder ?? ''} ${file.path}`.toLowerCase().includes(search)),
    [data.files, search],
  );
  const trashItems = trashList.data as TrashedMeasurement[] | undefined;
  const trash = useMemo(
    () => ({ items: trashItems ?? none, loading: trashList.isLoading, loaded: trashItems !== undefined, error: trashList.error }),
    [trashItems, trashList.isLoading, trashList.error],
  );
  const { syncFailures } = sync;
  const syncStateOf = useCallback(
    (row: Pick<WorkspaceRow, 'id' | 'clientRef'>) => rowSyncState(row, local.pool, syncFailures),
    [local.pool, syncFailures],
  );

  return {
    ...data,
    ...editingMembers,
    ...projects,
    ...drops,
    ...trashActions,
    ...preferences,
    ...profileActions,
    ...admin,
    experimentProfiles: experimentProfiles.data,
    experimentProfilesLoading: experimentProfiles.isLoading,
    trash,
    ...analysis,
    ...comparison,
    ...sync,
    ...queueing,
    moveMeasurements,
    pool: local.pool,
    setPool: local.setPool,
    refreshPool: local.refreshPool,
    projectSnapshots: local.snapshots,
    desktopSyncStatus: local.syncStatus,
    rowSyncState: syncStateOf,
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
    projectMembers: members.data ?? none,
    projectMembersLoading: members.isLoading,
    fileSearch,
    setFileSearch,
    filteredFiles,
    photoPreviews: previews,
  };
}

export type Workspace = ReturnType<typeof useWorkspaceState>;

// The workspace in three parts, each its own context, so a screen can take only what it uses: the records
// (server data, pool, pending marks), the selection with what is read for it (the shown measurement's data
// set, photos, range and result; the tab and the view the queries are keyed by), and the actions. The
// actions keep their identity for the provider's life and always run the latest code, so a screen that
// only acts is not rendered again by a change of data. Functions a screen reads while rendering (a row's
// sync state, a measurement's result) answer from the data, so they belong to the records.
const selectionKeys = [
  'selectedMeasurementId',
  'selectedMeasurementIds',
  'currentMeasurement',
  'draft',
  'selectedPhotoPaths',
  'dataset',
  'analysisDatasetLoaded',
  'currentRange',
  'currentRangeKey',
  'selectedJobId',
  'selectedRunId',
  'selectedResult',
  'computeServerId',
  'sharingProjectId',
  'fileSearch',
  'tab',
  'view',
] as const satisfies ReadonlyArray<keyof Workspace>;
const readKeys = ['rowSyncState', 'standardResultFor', 'profilePending', 'isMeasurementComparable', 'cachedDataset'] as const satisfies ReadonlyArray<keyof Workspace>;

type SelectionKey = (typeof selectionKeys)[number];
type ReadKey = (typeof readKeys)[number];
type ActionKey = Exclude<{ [K in keyof Workspace]: Workspace[K] extends (...args: never[]) => unknown ? K : never }[keyof Workspace], ReadKey>;
export type WorkspaceSelection = Pick<Workspace, SelectionKey>;
export type WorkspaceActions = Pick<Workspace, ActionKey>;
export type WorkspaceRecords = Omit<Workspace, SelectionKey | ActionKey>;

const isAction = (key: string, value: unknown) => typeof value === 'function' && !(readKeys as readonly string[]).includes(key);

function split(workspace: Workspace) {
  const records: Record<string, unknown> = {};
  const selection: Record<string, unknown> = {};
  const actions: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(workspace)) {
    if ((selectionKeys as readonly string[]).includes(key)) selection[key] = value;
    else if (isAction(key, value)) actions[key] = value;
    else records[key] = value;
  }
  return { records: records as WorkspaceRecords, selection: selection as WorkspaceSelection, actions: actions as WorkspaceActions };
}

// One wrapper per action, made again only when the set of actions changes, that calls the action of the
// latest render (also from an effect of the same render, which runs before an effect here would).
function useStableActions(actions: WorkspaceActions): WorkspaceActions {
  const latest = useRef(actions);
  latest.current = actions;
  const stable = useRef<{ keys: string; wrappers: WorkspaceActions } | null>(null);
  const keys = Object.keys(actions).sort().join(' ');
  if (stable.current?.keys !== keys) {
    const wrappers: Record<string, unknown> = {};
    for (const key of Object.keys(actions))
      wrappers[key] = (...args: unknown[]) => (latest.current as Record<string, ((...a: unknown[]) => unknown) | undefined>)[key]?.(...args);
    stable.current = { keys, wrappers: wrappers as WorkspaceActions };
  }
  return stable.current.wrappers;
}

const RecordsContext = createContext<WorkspaceRecords | null>(null);
const SelectionContext = createContext<WorkspaceSelection | null>(null);
const ActionsContext = createContext<WorkspaceActions | null>(null);

export function WorkspaceProvider({ children, ...props }: WorkspaceProviderProps) {
  return <WorkspaceContexts workspace={useWorkspaceState(props)}>{children}</WorkspaceContexts>;
}

// The records and the selection are the objects of the render before while every member is the same, so
// each part's consumers render only when that part changes.
export function WorkspaceContexts({ workspace, children }: { workspace: Workspace; children: ReactNode }) {
  const parts = split(workspace);
  const records = useShallowStable(parts.records);
  const selection = useShallowStable(parts.selection);
  const actions = useStableActions(parts.actions);
  return (
    <ActionsContext.Provider value={actions}>
      <SelectionContext.Provider value={selection}>
        <RecordsContext.Provider value={records}>{children}</RecordsContext.Provider>
      </SelectionContext.Provider>
    </ActionsContext.Provider>
  );
}

function required<T>(value: T | null, name: string): T {
  if (value === null) throw new Error(`${name} is used outside WorkspaceProvider`);
  return value;
}

export const useWorkspaceRecords = (): WorkspaceRecords => required(useContext(RecordsContext), 'useWorkspaceRecords');
export const useWorkspaceSelection = (): WorkspaceSelection => required(useContext(SelectionContext), 'useWorkspaceSelection');
export const useWorkspaceActions = (): WorkspaceActions => required(useContext(ActionsContext), 'useWorkspaceActions');

// All three parts in one object, for a screen that uses some of each.
export function useWorkspace(): Workspace {
  const records = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  return useMemo(() => ({ ...records, ...selection, ...actions }) as Workspace, [records, selection, actions]);
}
