// The measurement record being edited: filled from a row, turned into the request body, and compared with
// what the service holds through a snapshot (the text autosave compares; the project is not in it, moves are
// their own action).

import { refill, type Touched } from '../ui/keptEdits';
import type { WorkspaceRow } from './types';

export interface Draft {
  title: string;
  clientRef: string;
  materialName: string;
  projectId: number | null;
  projectName: string;
  locationName: string;
  surfaceName: string;
  measurementConditions: string;
  notes: string;
  bleDeviceName: string;
  blePayloadPath: string;
  measuredAt: string | null;
}

export const emptyDraft: Draft = {
  title: '',
  clientRef: '',
  materialName: '',
  projectId: null,
  projectName: '',
  locationName: '',
  surfaceName: '',
  measurementConditions: '',
  notes: '',
  bleDeviceName: '',
  blePayloadPath: '',
  measuredAt: null,
};

export function draftFromRow(row: WorkspaceRow): Draft {
  return {
    title: row.title ?? '',
    clientRef: row.clientRef ?? '',
    materialName: row.materialName ?? '',
    projectId: row.projectId ?? null,
    projectName: row.projectName ?? '',
    locationName: row.locationName ?? '',
    surfaceName: row.surfaceName ?? '',
    measurementConditions: row.measurementConditions ?? '',
    notes: row.notes ?? '',
    bleDeviceName: row.bleDeviceName ?? '',
    blePayloadPath: row.blePayloadPath ?? '',
    measuredAt: row.measuredAt ?? null,
  };
}

// A measurement selected before its record was listed: the record, once it arrives, fills every field the
// user left alone and keeps what was typed meanwhile.
export const draftWhenListed = (row: WorkspaceRow, held: Draft, touched: Touched<Draft>): Draft =>
  refill(draftFromRow(row), held, touched);

export const hasBleData = (draft: Draft) => draft.bleDeviceName.trim() !== '' || draft.blePayloadPath.trim() !== '';

export interface MeasurementPayload {
  title: string;
  clientRef?: string;
  materialName: string;
  projectId: number | null;
  projectName: string;
  locationName: string;
  surfaceName: string;
  measurementConditions: string;
  notes: string;
  bleDeviceName: string;
  sourceType: 'HYBRID' | 'BLE_IMPORT' | 'JSON_UPLOAD';
  sourceDataPath: string | null;
  clearSourceDataPath?: true;
  blePayloadPath: string | null;
  clearBlePayloadPath?: true;
  measuredAt: string | null;
  clearMeasuredAt?: true;
}

// The body of a save, an update and an autosave. `projectId` is the listed record's, passed in by the caller,
// so a draft filled before a move never sends the project back.
export function measurementPayload(draft: Draft, sourcePath: string | null, projectId: number | null): MeasurementPayload {
  const source = sourcePath && sourcePath !== '' ? sourcePath : null;
  const ble = hasBleData(draft);
  const clientRef = draft.clientRef.trim();
  const blePath = draft.blePayloadPath.trim();
  const measuredAt = draft.measuredAt && draft.measuredAt !== '' ? draft.measuredAt : null;
  return {
    title: draft.title.trim(),
    ...(clientRef !== '' ? { clientRef } : {}),
    materialName: draft.materialName.trim(),
    projectId,
    projectName: draft.projectName.trim(),
    locationName: draft.locationName.trim(),
    surfaceName: draft.surfaceName.trim(),
    measurementConditions: draft.measurementConditions.trim(),
    notes: draft.notes.trim(),
    bleDeviceName: draft.bleDeviceName.trim(),
    sourceType: source && ble ? 'HYBRID' : ble ? 'BLE_IMPORT' : 'JSON_UPLOAD',
    sourceDataPath: source,
    ...(source ? {} : { clearSourceDataPath: true as const }),
    blePayloadPath: blePath !== '' ? blePath : null,
    ...(blePath !== '' ? {} : { clearBlePayloadPath: true as const }),
    measuredAt,
    ...(measuredAt ? {} : { clearMeasuredAt: true as const }),
  };
}

interface SnapshotFields {
  title?: string | null;
  clientRef?: string | null;
  materialName?: string | null;
  projectName?: string | null;
  locationName?: string | null;
  surfaceName?: string | null;
  sourceType?: string | null;
  sourceDataPath?: string | null;
  bleDeviceName?: string | null;
  blePayloadPath?: string | null;
  measurementConditions?: string | null;
  notes?: string | null;
  measuredAt?: string | null;
}

const trimmed = (value: string | null | undefined) => (value ?? '').trim();

function snapshotOf(fields: SnapshotFields): string {
  return JSON.stringify([
    trimmed(fields.title),
    trimmed(fields.clientRef),
    trimmed(fields.materialName),
    trimmed(fields.projectName),
    trimmed(fields.locationName),
    trimmed(fields.surfaceName),
    fields.sourceType || 'JSON_UPLOAD',
    fields.sourceDataPath ?? '',
    trimmed(fields.bleDeviceName),
    fields.blePayloadPath ?? '',
    trimmed(fields.measurementConditions),
    trimmed(fields.notes),
    fields.measuredAt ?? '',
  ]);
}

export const payloadSnapshot = (payload: MeasurementPayload) => snapshotOf(payload);
export const recordSnapshot = (row: WorkspaceRow) => snapshotOf(row);
