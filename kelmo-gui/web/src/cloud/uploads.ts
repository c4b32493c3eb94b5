// The three multipart uploads: inside the desktop shell through the native upload command, in a browser as
// a form sent straight to the service.

import { isDesktopShell } from '../native/bridge';
import { uploadThroughShell } from '../native/cloudProxy';
import type { ApiProxyResponse } from '../native/records.generated';
import { knownApiBaseUrl } from './address';
import { bytesToBase64 } from './base64';
import { ensureOk, requestJson } from './client';
import { pairLookup, recordCompatibility } from './compatibility';
import { ApiError, errorText } from './errors';
import { clientHeaders } from './version';

interface NativeUpload {
  path: string;
  token: string;
  partName?: string;
  fileName: string;
  mimeType: string | null;
  bytes: Uint8Array;
  folder: string | null;
  fields: Array<[string, string]>;
}

async function nativeUpload<T>(upload: NativeUpload): Promise<T> {
  let answer: ApiProxyResponse;
  try {
    answer = await uploadThroughShell({
      url: `${await knownApiBaseUrl()}${upload.path}`,
      token: upload.token,
      headers: [...clientHeaders, ['Accept', 'application/json']],
      ...(upload.partName ? { partName: upload.partName } : {}),
      fileName: upload.fileName,
      mimeType: upload.mimeType,
      dataBase64: bytesToBase64(upload.bytes),
      folder: upload.folder,
      fields: upload.fields,
    });
  } catch (error) {
    throw new ApiError(typeof error === 'string' ? error : errorText(error));
  }
  recordCompatibility(pairLookup(answer.headers), upload.path);
  ensureOk(answer.status, answer.statusText, answer.body);
  return JSON.parse(answer.body) as T;
}

export interface DesktopSyncAnswer {
  cloudMeasurementId: number;
  measurement?: unknown;
  sourceDataPath?: string;
}

export async function syncDesktopMeasurement(
  token: string,
  metadata: unknown,
  fileName: string,
  jsonText: string,
): Promise<DesktopSyncAnswer> {
  const path = '/api/v1/desktop/measurements/sync';
  if (isDesktopShell()) {
    return nativeUpload({
      path,
      token,
      partName: 'sourceJson',
      fileName,
      mimeType: 'application/json',
      bytes: new TextEncoder().encode(jsonText),
      folder: null,
      fields: [['metadata', JSON.stringify(metadata)]],
    });
  }
  const form = new FormData();
  form.append('metadata', JSON.stringify(metadata));
  form.append('sourceJson', new Blob([jsonText], { type: 'application/json' }), fileName);
  return requestJson(path, { method: 'POST', body: form }, token);
}

export async function uploadFile(token: string, file: File, folder?: string | null): Promise<unknown> {
  const path = '/api/v1/files/upload';
  const trimmed = (folder ?? '').trim();
  if (isDesktopShell()) {
    return nativeUpload({
      path,
      token,
      fileName: file.name,
      mimeType: file.type || null,
      bytes: new Uint8Array(await file.arrayBuffer()),
      folder: trimmed || null,
      fields: [],
    });
  }
  const form = new FormData();
  form.append('file', file);
  if (trimmed) form.append('folder', trimmed);
  return requestJson(path, { method: 'POST', body: form }, token);
}

export interface CalibrationUpload {
  serialNumber: string;
  file: File;
  calibrationVersion: string;
  activate: boolean;
  deviceModel?: string;
  displayName?: string;
  ownerUsername?: string;
  effectiveFrom?: string;
  expiresAt?: string;
  metadataJson?: string;
}

const optionalCalibrationFields = [
  'deviceModel',
  'displayName',
  'ownerUsername',
  'effectiveFrom',
  'expiresAt',
  'metadataJson',
] as const;

export function calibrationFields(upload: CalibrationUpload): Array<[string, string]> {
  const fields: Array<[string, string]> = [
    ['calibrationVersion', upload.calibrationVersion],
    ['activate', upload.activate ? 'true' : 'false'],
  ];
  for (const name of optionalCalibrationFields) {
    const value = (upload[name] ?? '').trim();
    if (value) fields.push([name, value]);
  }
  return fields;
}

export async function uploadCalibration(token: string, upload: CalibrationUpload): Promise<unknown> {
  const path = `/api/v1/admin/devices/${encodeURIComponent(upload.serialNumber.trim())}/calibrations`;
  const fields = calibrationFields(upload);
  if (isDesktopShell()) {
    return nativeUpload({
      path,
      token,
      fileName: upload.file.name,
      mimeType: upload.file.type || 'application/json',
      bytes: new Uint8Array(await upload.file.arrayBuffer()),
      folder: null,
      fields,
    });
  }
  const form = new FormData();
  form.append('file', upload.file);
  for (const [name, value] of fields) form.append(name, value);
  return requestJson(path, { method: 'POST', body: form }, token);
}

