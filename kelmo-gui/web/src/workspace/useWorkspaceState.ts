// The signed-in workspace's hooks, wired to each other, and what they give the screens in three parts: the
// records (server data, pool, pending marks, and the functions a screen reads while rendering, which
// answer from the data), the selection with what is read for it (the shown measurement's data set, photos,
// range and result; the tab and the view the queries are keyed by), and the actions.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useSession } from '../session/useSession';
import { usePrunedExpansion } from '../ui/projectTree/expansion';
import { useNotices } from './notices';
import { defaultComputeServer, resultForJob } from './picks';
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
import { useProjectActions } from './useProjectActions';
import { useAdminActions } from './useAdminActions';
import { usePreferences } from './usePreferences';
import { useProfileActions } from './useProfileActions';
import { useTrashActions } from './useTrashActions';
import { useWorkspaceData } from './useWorkspaceData';
import { useWorkspaceLists } from './useWorkspaceLists';

export interface WorkspaceStateInput {
  tab: string;
  showTab: (tab: string) => void;
}

export function useWorkspaceState({ tab, showTab }: WorkspaceStateInput) {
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

  usePrunedExpansion(data.projects);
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
    selectLocalRow: editing.actions.selectLocalRow,
  });

  // The one move both project trees ask for (their rows hold cloud records and local pool entries alike):
  // cloud records go to the service, local rows back through the pool and a sync pass.
  const { moveCloudMeasurements, ...editingActions } = editing.actions;
  const moveMeasurements = (ids: number[], projectId: number | null) => {
    const local = data.rows.filter((row) => row.id < 0 && ids.includes(row.id));
    if (local.length > 0) void queueing.reassignLocalRows(local, projectId);
    return moveCloudMeasurements(ids, projectId);
  };

  const projects = useProjectActions(data.cloud, token, notices, data.projects);
  const deleteProject = async (id: number) => {
    const shown = data.projects;
    const deleted = await projects.actions.deleteProject(id);
    if (deleted) forgetProjectSnapshot(username, shown, id, local);
    return deleted;
  };
  const trashActions = useTrashActions(data.cloud, token, notices);
  const preferences = usePreferences(data.cloud, view);
  const profiles = useProfileActions(data.cloud, token, notices);
  // The administration reads only for an administrator.
  const admin = useAdminActions(data.cloud, view, notices, { username, update: (access) => session.updateUser({ ...access }) });
  const drops = useJsonDrops({ cloud: data.cloud, token, username, isAdmin, notices, editing, showTab });

  const lists = useWorkspaceLists({ ...data, view, sharingProjectId, fileSearch, selectedPhotoPaths: editing.selection.selectedPhotoPaths });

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
    selectMeasurement: (id) => editing.actions.select(id),
    setSelectedRunId,
    setSelectedJobId,
  });
  autoAnalysis.current = (record, id) => {
    const row = record ?? data.rows.find((r) => r.id === id);
    if (row) void analysis.actions.startAutomaticAnalysis(row);
  };

  const { syncFailures } = sync;
  const syncStateOf = useCallback(
    (row: Pick<WorkspaceRow, 'id' | 'clientRef'>) => rowSyncState(row, local.pool, syncFailures),
    [local.pool, syncFailures],
  );

  const { setTracking, selectedResult, ...dataRecords } = data;
  const records = {
    ...dataRecords,
    ...editing.records,
    ...projects.records,
    ...drops.records,
    ...trashActions.records,
    ...preferences.records,
    ...profiles.records,
    ...admin.records,
    ...analysis.records,
    ...comparison.records,
    ...lists,
    syncFailures,
    queueingLocal: queueing.queueingLocal,
    pool: local.pool,
    projectSnapshots: local.snapshots,
    desktopSyncStatus: local.syncStatus,
    rowSyncState: syncStateOf,
    isAdmin,
    isExperimentUser,
    username,
    notices,
  };
  const selection = {
    ...editing.selection,
    ...analysis.selection,
    selectedResult,
    selectedJobId,
    selectedRunId,
    computeServerId,
    sharingProjectId,
    fileSearch,
    tab,
    // The screens' own queries of workspace data (compared results, export profiles) use the same keys.
    view,
  };
  const actions = {
    setTracking,
    ...editingActions,
    moveMeasurements,
    ...projects.actions,
    deleteProject,
    ...drops.actions,
    ...trashActions.actions,
    ...preferences.actions,
    ...profiles.actions,
    ...admin.actions,
    ...analysis.actions,
    ...comparison.actions,
    runSyncPass: sync.runSyncPass,
    analyseOnUpload: sync.analyseOnUpload,
    queueLocalPath: queueing.queueLocalPath,
    queueLocalPaths: queueing.queueLocalPaths,
    reassignLocalRows: queueing.reassignLocalRows,
    setPool: local.setPool,
    refreshPool: local.refreshPool,
    showTab,
    setSelectedJobId,
    setSelectedRunId,
    setComputeServerId,
    setSharingProjectId,
    setFileSearch,
  };
  return { records, selection, actions };
}

export type WorkspaceParts = ReturnType<typeof useWorkspaceState>;
export type WorkspaceRecords = WorkspaceParts['records'];
export type WorkspaceSelection = WorkspaceParts['selection'];
export type WorkspaceActions = WorkspaceParts['actions'];
