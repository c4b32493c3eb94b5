// The cloud records the workspace reads, as far as the workspace and its screens use them. The service sends
// more members; these are the ones read here.

export type ProjectRole = 'OWNER' | 'MANAGER' | 'CONTRIBUTOR' | 'VIEWER';

export interface CloudProject {
  id: number;
  name: string;
  parentProjectId?: number | null;
  archivedAt?: string | null;
  measurementCount?: number;
  shared?: boolean;
  myProjectRole?: ProjectRole | null;
  ownerUsername?: string | null;
  customerName?: string | null;
  siteName?: string | null;
  description?: string | null;
  notes?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
}

export interface MeasurementPhoto {
  filePath: string;
  sortOrder?: number;
}

// A cloud measurement record (positive id) or a local pool entry shown as a row (negative id).
export interface WorkspaceRow {
  id: number;
  title: string;
  clientRef?: string | null;
  projectId?: number | null;
  projectName?: string | null;
  materialName?: string | null;
  locationName?: string | null;
  surfaceName?: string | null;
  measurementConditions?: string | null;
  notes?: string | null;
  sourceType?: string | null;
  sourceDataPath?: string | null;
  bleDeviceName?: string | null;
  blePayloadPath?: string | null;
  measuredAt?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  photos?: MeasurementPhoto[];
}

export type JobStatus = 'PENDING' | 'RUNNING' | 'SUCCEEDED' | 'FAILED' | 'CANCELLED';

export interface AnalysisJob {
  id: number;
  status: JobStatus | string;
  runMode?: 'STANDARD' | 'EXPERIMENT' | string | null;
  measurementId?: number | null;
  version?: number | null;
  progress?: number | null;
  jobName?: string | null;
  computeServerName?: string | null;
  statusInfo?: string | null;
  lastError?: string | null;
  cancelRequestedAt?: string | null;
  experimentProfileName?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  finishedAt?: string | null;
}

export interface JobQueueSummary {
  runningCount: number;
  queuedCount: number;
  userJobs?: Array<{ jobId: number; positionAhead?: number | null }>;
}

export interface ComputeServer {
  id: number;
  name: string;
  status: string;
}

export interface AnalysisResult {
  runId: string;
  jobId?: number | null;
  measurementId?: number | null;
  dataFile?: string | null;
  generatedAt?: string | null;
  createdAt?: string | null;
  runMode?: 'STANDARD' | 'EXPERIMENT' | string | null;
  experimentProfileId?: number | null;
  experimentProfileName?: string | null;
  experimentProfileVersion?: number | null;
  freqMin?: number | null;
  freqMax?: number | null;
  epochs?: number | null;
  artifactJson?: string | null;
}

export interface StoredFile {
  name: string;
  folder?: string | null;
  path: string;
  size?: number;
  modifiedAt?: string | null;
  contentType?: string | null;
}

export interface ProjectMember {
  userId: number;
  username: string;
  email?: string | null;
  role: ProjectRole;
}
