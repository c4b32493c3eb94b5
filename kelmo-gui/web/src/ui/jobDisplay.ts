// How an analysis job reads on the screens that follow it (the queue panel under the analysis hero, the
// floating bubble): progress, queue place, node name, title and status colour.

export interface DisplayedJob {
  id: number;
  status: string;
  runMode?: string | null;
  measurementId?: number | null;
  progress?: number | null;
  statusInfo?: string | null;
  cancelRequestedAt?: string | null;
  jobName?: string | null;
  experimentProfileName?: string | null;
  computeServerName?: string | null;
  lastError?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
}

export interface Progress {
  value: number;
  text: string;
  epoch: number | null;
  totalEpochs: number | null;
}

export interface BatchProgress {
  value: number;
  text: string;
  settled: number;
  total: number;
}

export const isWaiting = (job: DisplayedJob) => job.status === 'PENDING' || job.status === 'RUNNING';
export const isSettled = (job: DisplayedJob) =>
  job.status === 'SUCCEEDED' || job.status === 'FAILED' || job.status === 'CANCELLED';
export const isStopping = (job: DisplayedJob) => job.status === 'RUNNING' && Boolean(job.cancelRequestedAt);

const clamp = (value: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, value));
// A missing or broken progress reads as nothing done yet.
const progressOf = (job: DisplayedJob) =>
  typeof job.progress === 'number' && Number.isFinite(job.progress) ? job.progress : 0;

export function jobProgress(job: DisplayedJob | null | undefined): Progress {
  if (!job) return { value: 0, text: '0%', epoch: null, totalEpochs: null };
  if (isStopping(job)) return { value: clamp(progressOf(job), 0, 99), text: 'Stopping', epoch: null, totalEpochs: null };
  let value = progressOf(job);
  let epoch: number | null = null;
  let totalEpochs: number | null = null;
  const match = /epoch\s+(\d+)\s*\/\s*(\d+)/i.exec(job.statusInfo ?? '');
  if (match && Number(match[2]) > 0) {
    epoch = Number(match[1]);
    totalEpochs = Number(match[2]);
    value = Math.max(value, (epoch / totalEpochs) * 100);
  }
  value = clamp(value, 0, 100);
  const text = epoch !== null && isWaiting(job) ? `${value.toFixed(1)}%` : `${Math.round(value)}%`;
  return { value, text, epoch, totalEpochs };
}

export function batchProgress(jobs: DisplayedJob[]): BatchProgress | null {
  if (jobs.length === 0) return null;
  const values = jobs.map((job) => (isSettled(job) ? 100 : jobProgress(job).value));
  const value = clamp(values.reduce((sum, v) => sum + v, 0) / jobs.length, 0, 100);
  return { value, text: `${Math.round(value)}%`, settled: jobs.filter(isSettled).length, total: jobs.length };
}

export type Ellipsis = '…' | '...';

export function nodeLabel(name: string | null | undefined, ellipsis: Ellipsis): string {
  if (!name) return 'Node pending';
  const ml = /^mlserver[-_\s]*/i.exec(name);
  if (ml) {
    const rest = name.slice(ml[0].length).replace(/[-_]+/g, ' ').trim();
    return rest ? `ML ${rest}` : 'ML';
  }
  return name.length > 18 ? `${name.slice(0, 15)}${ellipsis}` : name;
}

export type PositionView = 'queue' | 'bubble';

export function positionText(ahead: number | null | undefined, view: PositionView): string {
  if (ahead === null || ahead === undefined) return 'Waiting';
  if (ahead <= 0) return view === 'queue' ? 'Starting soon' : 'Soon';
  if (ahead === 1) return view === 'queue' ? '1 job ahead' : '1 ahead';
  return view === 'queue' ? `${ahead} jobs ahead` : `${ahead} ahead`;
}

export function positionAheadOf(summary: { userJobs?: Array<{ jobId: number; positionAhead?: number | null }> } | undefined, jobId: number) {
  return summary?.userJobs?.find((entry) => entry.jobId === jobId)?.positionAhead ?? null;
}

export interface TitledMeasurement {
  id: number;
  title: string;
}

// The measurement's title, else (in the bubble) the experiment profile's name, else the job's own name.
export function jobTitle(job: DisplayedJob, measurements: TitledMeasurement[], withProfile: boolean): string {
  const measurement = job.measurementId == null ? undefined : measurements.find((m) => m.id === job.measurementId);
  if (measurement) return measurement.title;
  if (withProfile && job.runMode === 'EXPERIMENT' && job.experimentProfileName) return job.experimentProfileName;
  return job.jobName || 'Analysis job';
}

export type StatusTone = 'ok' | 'danger' | 'muted' | 'warning' | 'plain';

export function statusTone(status: string | null | undefined): StatusTone {
  switch (status) {
    case 'SUCCEEDED':
    case 'NORMAL':
      return 'ok';
    case 'FAILED':
    case 'ERROR':
    case 'OFFLINE':
      return 'danger';
    case 'CANCELLED':
      return 'muted';
    case 'RUNNING':
    case 'PENDING':
      return 'warning';
    default:
      return 'plain';
  }
}

export const statusChip = (job: DisplayedJob) => (isStopping(job) ? 'STOPPING' : job.status);

// The short state of a row: "Stopping", the progress (running) or the queue place.
export function rowStateText(job: DisplayedJob, ahead: number | null, view: PositionView): string {
  if (isStopping(job)) return 'Stopping';
  if (job.status === 'RUNNING') return jobProgress(job).text;
  if (job.status === 'PENDING') return positionText(ahead, view);
  return jobProgress(job).text;
}

function orderTime(job: DisplayedJob): number {
  const ms = Date.parse(job.createdAt ?? job.updatedAt ?? '');
  return Number.isFinite(ms) ? ms : Infinity;
}

const statusRank = (status: string) => ['RUNNING', 'PENDING', 'FAILED'].indexOf(status) + 1 || 4;

// Running first, then waiting, failed and the rest; then oldest first, then by id.
export function byDisplayOrder(a: DisplayedJob, b: DisplayedJob): number {
  return statusRank(a.status) - statusRank(b.status) || orderTime(a) - orderTime(b) || a.id - b.id;
}

// The focused job: the previous focus while it runs, else the first running one, else the previous focus
// (only while it is still in the list), else `fallback`'s pick.
export function focusOf<J extends DisplayedJob>(list: J[], previousId: number | null, fallback: () => J | null): J | null {
  const previous = previousId === null ? undefined : list.find((job) => job.id === previousId);
  if (previous?.status === 'RUNNING') return previous;
  const running = list.find((job) => job.status === 'RUNNING');
  if (running) return running;
  if (previous) return previous;
  return fallback();
}

export interface CancelButtonText {
  text: '×';
  label: string;
  hint: string;
}

export function cancelButtonText(job: DisplayedJob): CancelButtonText {
  return {
    text: '×',
    label: job.status === 'PENDING' ? 'Cancel queued analysis' : 'Stop running analysis',
    hint: isStopping(job) ? 'Stop requested' : 'Cancel analysis',
  };
}
