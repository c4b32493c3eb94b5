// The workspace's cache entries: key (always with the session token, so another user never reads this
// one's entry), read, freshness and timed re-reading. Screens read them through the hooks of
// useWorkspaceData.ts; actions mark them stale through `workspaceKeys`.

import type { QueryClient } from '@tanstack/react-query';
import type { useCloud } from '../cloud/useCloud';
import { isNewerJob, mergeJobRead } from './jobMerge';
import {
  experimentResultsPollRate,
  jobPollRate,
  jobsPollRate,
  queueSummaryPollRate,
  standardResultsPollRate,
} from './pollRates';
import type { AnalysisJob, AnalysisResult, CloudProject, JobQueueSummary, ProjectMember, StoredFile, WorkspaceRow } from './types';

export type Cloud = ReturnType<typeof useCloud>;

export const workspaceKeys = {
  jobs: (t: string) => ['jobs', t] as const,
  job: (t: string, id: number) => ['job', t, id] as const,
  jobEntries: ['job'] as const,
  queueSummaries: ['job-queue-summary'] as const,
  queueSummary: (t: string, serverId: number | null) => ['job-queue-summary', t, serverId] as const,
  results: (t: string, mode: 'STANDARD' | 'EXPERIMENT', measurementId?: number) =>
    (measurementId === undefined ? ['results', t, mode] : ['results', t, mode, measurementId]) as readonly unknown[],
  resultsOfMode: (t: string, mode: string) => ['results', t, mode] as const,
  result: (t: string, runId: string) => ['result', t, runId] as const,
  measurements: (t: string) => ['measurements', t] as const,
  trash: (t: string) => ['measurements', t, 'trash'] as const,
  projects: (t: string) => ['projects', t] as const,
  projectMembers: (t: string, id: number) => ['project-members', t, id] as const,
  files: (t: string) => ['files', t] as const,
  images: (t: string) => ['files', t, 'image'] as const,
  computeServers: (t: string) => ['compute-servers', t] as const,
  preferences: (t: string) => ['preferences', t] as const,
  exportProfiles: (t: string) => ['result-export-profiles', t, 'impedance'] as const,
  adminUsers: (t: string) => ['admin-users', t] as const,
  adminDevices: (t: string, search: string) => ['admin-devices', t, search] as const,
  deviceCalibrations: (t: string, serial: string) => ['device-calibrations', t, serial] as const,
  experimentProfiles: (t: string) => ['experiment-profiles', t] as const,
};

// The list answers of the service, read as lists whatever else came back.
const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export interface WorkspaceView {
  token: string;
  tab: string;
  isAdmin: boolean;
  isExperimentUser: boolean;
}

export const queryOptions = {
  measurements: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.measurements(v.token),
    queryFn: async () => list<WorkspaceRow>(await cloud.measurements.measurements()),
    staleTime: 2_000,
    refetchInterval: 5_000,
    refetchOnWindowFocus: true,
  }),
  trash: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.trash(v.token),
    queryFn: async () => list<WorkspaceRow>(await cloud.measurements.measurements({ state: 'TRASHED' })),
    enabled: v.tab === 'trash',
    staleTime: 2_000,
    refetchInterval: v.tab === 'trash' ? 5_000 : (false as const),
    refetchOnWindowFocus: true,
  }),
  projects: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.projects(v.token),
    queryFn: async () => list<CloudProject>(await cloud.projects.projects()),
    staleTime: 2_000,
    refetchInterval: 5_000,
    refetchOnWindowFocus: true,
  }),
  projectMembers: (cloud: Cloud, v: WorkspaceView, projectId: number | null) => ({
    queryKey: workspaceKeys.projectMembers(v.token, projectId ?? 0),
    queryFn: async () => list<ProjectMember>(await cloud.projects.projectMembers(projectId!)),
    enabled: projectId !== null,
    staleTime: 15_000,
    refetchOnWindowFocus: false,
  }),
  files: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.files(v.token),
    queryFn: async () => list<StoredFile>(await cloud.files.files()),
    staleTime: 15_000,
    refetchInterval: 60_000,
    refetchOnWindowFocus: false,
  }),
  images: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.images(v.token),
    queryFn: async () => list<StoredFile>(await cloud.files.files('image')),
    staleTime: 15_000,
    refetchInterval: 60_000,
    refetchOnWindowFocus: false,
  }),
  // The read decides which jobs exist; a cached record that is newer (a pushed event) stays. The cache is
  // read when the answer has come, so an event pushed while the read was out is not undone by it.
  jobs: (cloud: Cloud, v: WorkspaceView, client: QueryClient) => ({
    queryKey: workspaceKeys.jobs(v.token),
    queryFn: async () => {
      const read = list<AnalysisJob>(await cloud.jobs.jobs());
      return mergeJobRead(client.getQueryData<AnalysisJob[]>(workspaceKeys.jobs(v.token)), read);
    },
    refetchInterval: (query: { state: { data?: AnalysisJob[] } }) => jobsPollRate(query.state.data, v.tab),
    refetchOnWindowFocus: true,
  }),
  job: (cloud: Cloud, v: WorkspaceView, client: QueryClient, id: number | null) => ({
    queryKey: workspaceKeys.job(v.token, id ?? 0),
    queryFn: async () => {
      const read = (await cloud.jobs.job(id!)) as AnalysisJob;
      const held = client.getQueryData<AnalysisJob>(workspaceKeys.job(v.token, id!));
      return held && !isNewerJob(held, read) ? held : read;
    },
    enabled: id !== null,
    refetchInterval: (query: { state: { data?: AnalysisJob; status: string } }) =>
      jobPollRate(query.state.data, query.state.status === 'error'),
  }),
  queueSummary: (cloud: Cloud, v: WorkspaceView, serverId: number | null) => ({
    queryKey: workspaceKeys.queueSummary(v.token, serverId),
    queryFn: async () => (await cloud.jobs.queueSummary('STANDARD', serverId)) as JobQueueSummary,
    refetchInterval: (query: { state: { data?: JobQueueSummary } }) => queueSummaryPollRate(query.state.data),
    refetchOnWindowFocus: true,
  }),
  standardResults: (cloud: Cloud, v: WorkspaceView, jobs: AnalysisJob[] | undefined) => ({
    queryKey: workspaceKeys.results(v.token, 'STANDARD'),
    queryFn: async () => list<AnalysisResult>(await cloud.results.results({ mode: 'STANDARD' })),
    refetchInterval: standardResultsPollRate(jobs, v.tab),
    refetchOnWindowFocus: false,
  }),
  experimentResults: (cloud: Cloud, v: WorkspaceView, jobs: AnalysisJob[] | undefined, measurementId: number | null) => ({
    queryKey: workspaceKeys.results(v.token, 'EXPERIMENT', measurementId ?? 0),
    queryFn: async () =>
      list<AnalysisResult>(await cloud.results.results({ mode: 'EXPERIMENT', measurementId: measurementId! })),
    enabled: v.isExperimentUser && v.tab === 'analysis' && measurementId !== null,
    refetchInterval: measurementId === null ? (false as const) : experimentResultsPollRate(jobs, measurementId, v.tab),
    refetchOnWindowFocus: false,
  }),
  result: (cloud: Cloud, v: WorkspaceView, runId: string | null, compared = false) => ({
    queryKey: workspaceKeys.result(v.token, runId ?? ''),
    queryFn: async () => (await cloud.results.result(runId!)) as AnalysisResult,
    enabled: runId !== null,
    ...(compared ? { staleTime: 30_000 } : {}),
  }),
  computeServers: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.computeServers(v.token),
    queryFn: async () => list<unknown>(await (v.isAdmin ? cloud.jobs.computeServers() : cloud.jobs.availableComputeServers())),
    refetchInterval: 10_000,
    refetchOnWindowFocus: false,
  }),
  preferences: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.preferences(v.token),
    queryFn: () => cloud.jobs.preferences(),
    staleTime: 15_000,
  }),
  exportProfiles: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.exportProfiles(v.token),
    queryFn: () => cloud.results.exportProfiles('impedance'),
    staleTime: 60_000,
  }),
  adminUsers: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.adminUsers(v.token),
    queryFn: () => cloud.admin.adminUsers(),
    enabled: v.isAdmin,
    staleTime: 15_000,
  }),
  adminDevices: (cloud: Cloud, v: WorkspaceView, search: string) => ({
    queryKey: workspaceKeys.adminDevices(v.token, search.trim()),
    queryFn: () => cloud.admin.devices(search.trim(), 50),
    enabled: v.isAdmin,
    staleTime: 15_000,
  }),
  deviceCalibrations: (cloud: Cloud, v: WorkspaceView, serial: string | null) => ({
    queryKey: workspaceKeys.deviceCalibrations(v.token, serial ?? ''),
    queryFn: () => cloud.admin.deviceCalibrations(serial!),
    enabled: v.isAdmin && Boolean(serial),
    staleTime: 15_000,
  }),
  experimentProfiles: (cloud: Cloud, v: WorkspaceView) => ({
    queryKey: workspaceKeys.experimentProfiles(v.token),
    queryFn: () => cloud.jobs.experimentProfiles(),
    enabled: v.isExperimentUser,
    staleTime: 30_000,
  }),
};
