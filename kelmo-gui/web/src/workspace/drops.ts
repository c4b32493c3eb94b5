// Measurement records made from dropped result files: which files are taken, the record each becomes, the
// folder it is stored in and the notice that sums up the drop.

import type { AnalysisDataset } from './dataset';

export const dropLimit = 20;

interface DroppedFile {
  name: string;
  type: string;
}

export function pickDropFiles<F extends DroppedFile>(files: F[]): { kept: F[]; nonJson: number; overLimit: number } {
  const first = files.slice(0, dropLimit);
  const kept = first.filter(
    (file) => file.name.toLowerCase().endsWith('.json') || file.type === 'application/json' || file.type === 'text/json',
  );
  return { kept, nonJson: first.length - kept.length, overLimit: files.length - first.length };
}

// The text of a drop that found nothing to take.
export function noJsonText(overLimit: number): string {
  return overLimit > 0
    ? `No JSON files found. Only the first ${dropLimit} files are accepted per drop.`
    : 'No JSON files found in this drop.';
}

export interface DropOutcome {
  created: Array<{ title: string; storedName: string }>;
  failures: string[];
  nonJson: number;
  overLimit: number;
  intoProject: boolean;
}

export function dropSummaryText(outcome: DropOutcome): string {
  const { created, failures, nonJson, overLimit } = outcome;
  const parts = [
    failures.length > 0 ? `${failures.length} failed` : null,
    nonJson > 0 ? `${nonJson} skipped (non-JSON)` : null,
    overLimit > 0 ? `${overLimit} skipped (limit ${dropLimit})` : null,
  ].filter((part): part is string => part !== null);
  if (created.length === 0) return failures[0] ?? `No measurements were created. ${parts.join(', ')}.`;
  if (parts.length > 0) return `Created ${created.length} measurement(s). ${parts.join(', ')}.`;
  if (created.length === 1) return `Measurement '${created[0]!.title}' created from '${created[0]!.storedName}'.`;
  return `Created ${created.length} measurements${outcome.intoProject ? ' in the selected project' : ''}.`;
}

const lines = (entries: Array<[string, unknown]>) => {
  const text = entries
    .filter(([, value]) => value !== undefined && value !== null && value !== '')
    .map(([label, value]) => `${label}${String(value)}`)
    .join('\n');
  return text === '' ? null : text;
};

// The record a dropped file becomes, stored at `storedPath`.
export function droppedRecord(dataset: AnalysisDataset, fileName: string, storedPath: string, projectId: number | null) {
  const measurement = dataset.metadata?.measurement ?? {};
  const hardware = dataset.metadata?.hardware ?? {};
  const calibration = dataset.metadata?.calibration ?? {};
  const hasRange = measurement.frequencyMinHz !== undefined && measurement.frequencyMaxHz !== undefined;
  return {
    title: fileName,
    clientRef: dataset.clientMeasurementId ?? null,
    projectId,
    sourceType: 'JSON_UPLOAD',
    sourceDataPath: storedPath,
    bleDeviceName: hardware.bluetoothDeviceName ?? null,
    measurementConditions: lines([
      ['Profile: ', measurement.profile],
      ['Serial suffix: ', measurement.serialSuffix],
      ['Frequency range: ', hasRange ? `${measurement.frequencyMinHz}-${measurement.frequencyMaxHz} Hz` : null],
      ['Repeats per position: ', measurement.repeatsPerPosition],
      ['Input: ', hardware.inputDeviceName],
      ['Output: ', hardware.outputDeviceName],
    ]),
    notes: lines([
      ['Calibration: ', calibration.sourceFile],
      ['Calibration source: ', calibration.sourceKind],
      ['Calibration asset: ', calibration.assetName],
    ]),
    measuredAt: measurement.measuredAt ?? null,
    photos: [],
  };
}

// Where uploads go: an administrator's trimmed folder, else their own folder (with `own` appended for
// records from drops); everybody else's trimmed folder, or none when it is blank.
export function uploadFolder(isAdmin: boolean, username: string, typed: string, own = ''): string | null {
  const folder = typed.trim();
  if (isAdmin) return folder !== '' ? folder : `users/${username}${own}`;
  return folder !== '' ? folder : null;
}
