// What the analysis actions share: the checks of the service's job answers, and the settings a job is built
// with.

import type { QueryClient } from '@tanstack/react-query';
import { markStale } from './cacheUpdates';
import type { TrainingDefaults } from './computeTracking';
import type { AnalysisJob } from './types';
import type { WorkspaceData } from './useWorkspaceData';
import type { MeasurementEditing } from './useMeasurementEditing';
import type { Notices } from './notices';
import { workspaceKeys, type WorkspaceView } from './queries';

// The sync pass as automatic analysis and the local-entry refusal start it (the pool's own seam).
export interface SyncPassOptions {
  includeFailed: boolean;
  includeLocalOnly?: boolean;
  autoStart?: boolean;
}
export type SyncPass = (options: SyncPassOptions) => Promise<void> | void;

export interface AnalysisInput {
  data: WorkspaceData;
  editing: MeasurementEditing;
  notices: Notices;
  view: WorkspaceView;
  username: string;
  showTab: (tab: string) => void;
  computeServerId: number | null;
  setSelectedJobId: (id: number | null) => void;
  setSelectedRunId: (id: string | null) => void;
  selectedJobId: number | null;
  syncPass?: SyncPass;
  // Marks pool entries whose upload is to start their analysis, whichever sync pass takes them.
  analyseOnUpload?: (paths: string[]) => void;
}

// The training settings every job of this page is built with: the user's preferences and the profiles'.
export interface JobSettings {
  epochs: number;
  learningRate: number;
  training: TrainingDefaults;
}

export const isSettledStatus = (status: unknown) => status === 'SUCCEEDED' || status === 'FAILED' || status === 'CANCELLED';
export const isJob = (value: unknown): value is AnalysisJob =>
  Boolean(value) && typeof value === 'object' && typeof (value as AnalysisJob).id === 'number';
export const jobsOf = (value: unknown): AnalysisJob[] => (Array.isArray(value) ? value.filter(isJob) : []);
export const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
export const noSync: SyncPass = () => {};

export const markJobsAndResultsStale = (client: QueryClient, token: string) =>
  markStale(client, workspaceKeys.jobs(token), workspaceKeys.resultsOfMode(token, 'STANDARD'), workspaceKeys.queueSummaries);
