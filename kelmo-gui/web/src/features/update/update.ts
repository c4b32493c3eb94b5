// Desktop updates: reading what the updater reports, the forced-update record, the prompt's wording and
// the calls to the native updater.

import { clientHeaders } from '../../cloud/version';
import { invoke, listen } from '../../native/bridge';
import { storageKeys, type KeyValueStorage } from '../../storage/storageKeys';

export type UpdateStatus = 'idle' | 'checking' | 'none' | 'available' | 'forced' | 'downloading' | 'installed' | 'failed';

export interface UpdateState {
  status: UpdateStatus;
  version?: string;
  displayVersion?: string;
  notes?: string;
  forced: boolean;
  signed: boolean;
  minimumSupportedVersion?: string;
  downloadProgress: number | null;
  error?: string;
}

export const idleUpdate: UpdateState = { status: 'idle', forced: false, signed: false, downloadProgress: null };

// What the native updater answers for an offered release.
export interface ReleaseHandle {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
  rawJson?: Record<string, unknown> | null;
}

export interface ForcedUpdateRecord {
  forced: true;
  version?: string;
  displayVersion?: string;
  minimumSupportedVersion?: string;
  cachedAtMs: number;
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

export function readRelease(release: ReleaseHandle): UpdateState {
  const raw = release.rawJson ?? {};
  const forced = raw.forced === true;
  return {
    status: forced ? 'forced' : 'available',
    version: release.version,
    displayVersion: nonBlank(raw.version) ?? release.version,
    notes: nonBlank(raw.notes) ?? (release.body || undefined),
    forced,
    signed: typeof raw.signature === 'string' && raw.signature.trim() !== '',
    minimumSupportedVersion: nonBlank(raw.minimumSupportedVersion),
    downloadProgress: null,
  };
}

export function readForcedRecord(storage: KeyValueStorage | null): ForcedUpdateRecord | null {
  const text = storage?.getItem(storageKeys.forcedUpdatePolicy);
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as Partial<ForcedUpdateRecord> | null;
    return parsed && parsed.forced === true ? (parsed as ForcedUpdateRecord) : null;
  } catch {
    return null;
  }
}

// Writes the record of a forced release, keeping the time it was first cached.
export function writeForcedRecord(
  storage: KeyValueStorage | null,
  state: UpdateState,
  nowMs: number,
): ForcedUpdateRecord {
  const earlier = readForcedRecord(storage);
  const record: ForcedUpdateRecord = {
    forced: true,
    version: state.version,
    displayVersion: state.displayVersion,
    minimumSupportedVersion: state.minimumSupportedVersion,
    cachedAtMs: typeof earlier?.cachedAtMs === 'number' ? earlier.cachedAtMs : nowMs,
  };
  storage?.setItem(storageKeys.forcedUpdatePolicy, JSON.stringify(record));
  return record;
}

export function removeForcedRecord(storage: KeyValueStorage | null): void {
  storage?.removeItem(storageKeys.forcedUpdatePolicy);
}

export function forcedFromRecord(record: ForcedUpdateRecord, error: string): UpdateState {
  return {
    status: 'forced',
    forced: true,
    signed: false,
    version: record.version,
    displayVersion: record.displayVersion,
    minimumSupportedVersion: record.minimumSupportedVersion,
    downloadProgress: null,
    error,
  };
}

export function promptTitle(state: UpdateState, t: UpdateTexts): string {
  const shown = state.displayVersion || state.version || '';
  switch (state.status) {
    case 'checking':
      return t.checking;
    case 'none':
      return t.none;
    case 'available':
      return `Update ${shown} available`;
    case 'forced':
      return `Required update ${shown}`;
    case 'downloading':
      return state.downloadProgress === null
        ? `Installing update ${t.downloading}`
        : `Installing update ${Math.round(state.downloadProgress * 100)}%`;
    case 'installed':
      return t.installed;
    case 'failed':
      return t.failed;
    default:
      return t.idle;
  }
}

export interface UpdateTexts {
  checking: string;
  none: string;
  downloading: string;
  installed: string;
  failed: string;
  idle: string;
}

export function promptButtons(state: UpdateState): { install: boolean; checkAgain: boolean; dismiss: boolean } {
  return {
    install: state.signed && ['available', 'forced', 'failed'].includes(state.status),
    checkAgain: state.status === 'none' || state.status === 'failed' || (state.status === 'forced' && !state.signed),
    dismiss: state.status !== 'forced' && state.status !== 'downloading',
  };
}

export function measurementBlock(state: UpdateState, cached: ForcedUpdateRecord | null, text: string): string | null {
  if ((state.status === 'forced' && state.forced && state.signed) || cached) return text;
  return null;
}

// Download progress: folds the updater's events into a fraction (null when the size is unknown).
export interface ProgressCounter {
  total: number;
  received: number;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export function applyDownloadEvent(
  counter: ProgressCounter,
  progress: number | null,
  event: DownloadEvent,
): { counter: ProgressCounter; progress: number | null } {
  if (event.event === 'Started') {
    const total = event.data.contentLength ?? 0;
    return { counter: { total, received: 0 }, progress: total > 0 ? 0 : null };
  }
  if (event.event === 'Progress') {
    const received = counter.received + event.data.chunkLength;
    const next = { total: counter.total, received };
    return { counter: next, progress: counter.total > 0 ? Math.min(1, received / counter.total) : progress };
  }
  return { counter, progress };
}

export function updateHeaders(token: string): Array<[string, string]> {
  return [['Authorization', `Bearer ${token}`], ...clientHeaders];
}

export async function checkForUpdate(token: string): Promise<ReleaseHandle | null> {
  return invoke<ReleaseHandle | null>('plugin:updater|check', { headers: updateHeaders(token), timeout: 15000 });
}

let channelCounter = 0;

export async function downloadAndInstall(
  token: string,
  release: ReleaseHandle,
  onEvent: (event: DownloadEvent) => void,
): Promise<void> {
  channelCounter += 1;
  const channel = `kelmo-updater-download-${Date.now()}-${channelCounter}`;
  const stop = await listen<DownloadEvent>(channel, ({ payload }) => onEvent(payload));
  try {
    await invoke('plugin:updater|download_and_install', {
      rid: release.rid,
      headers: updateHeaders(token),
      timeout: 120000,
      onEvent: channel,
    });
  } finally {
    stop();
  }
}
