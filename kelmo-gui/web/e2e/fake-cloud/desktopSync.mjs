// The fake service's desktop measurement sync: a multipart upload of an unchanged result file with its
// metadata, stored as a measurement record that carries the digest of the bytes that really arrived, so
// tests can tell an unchanged upload from a re-encoded one.

import { createHash } from 'node:crypto';

export const partTextLimit = 65536;

export const sha256Of = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

// A recorded multipart part: its text stops at 64 KB, its digest covers every byte.
export function recordedPart(part) {
  return {
    name: part.name,
    fileName: part.fileName,
    contentType: part.contentType,
    size: part.bytes.length,
    text: part.bytes.length <= partTextLimit ? part.text : part.bytes.subarray(0, partTextLimit).toString('utf8'),
    sha256: sha256Of(part.bytes),
  };
}

// The metadata part read, or {error}.
export function readMetadata(text) {
  let metadata;
  try {
    metadata = JSON.parse(text);
  } catch {
    return { error: 'metadata is not JSON.' };
  }
  if (!metadata || typeof metadata !== 'object' || typeof metadata.clientMeasurementId !== 'string' || !metadata.clientMeasurementId.trim())
    return { error: 'metadata.clientMeasurementId is required.' };
  return { metadata };
}

// The fields of a new synced record; `id` is its own, `projectName` the listed project's name if any.
export function syncedRecord(metadata, source, { id, projectId, projectName, now }) {
  const fileName = source.fileName ?? 'source.json';
  return {
    title: typeof metadata.title === 'string' && metadata.title.trim() ? metadata.title : fileName,
    projectId,
    projectName: projectName ?? metadata.projectName ?? null,
    clientRef: metadata.clientMeasurementId,
    clientMeasurementId: metadata.clientMeasurementId,
    sourceType: 'JSON_UPLOAD',
    sourceDataPath: `measurements/${id}/${fileName}`,
    measuredAt: metadata.measuredAt ?? null,
    updatedAt: now,
    sourceSha256: metadata.sourceSha256 ?? null,
    receivedSha256: sha256Of(source.bytes),
    sourceFileName: fileName,
    sourceBytes: source.bytes.length,
  };
}
