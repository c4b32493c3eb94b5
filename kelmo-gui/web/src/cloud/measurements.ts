// Cloud measurement records: listing, editing, photos, the trash and the analyses queued for them. Uploading a
// local measurement is `syncDesktopMeasurement` in uploads.ts.

import { requestJson } from './client';
import { del, patch, post, put, v1 } from './paths';

export interface AnalysisSettings {
  computeServerId: number | null;
  epochs: number;
  learningRate: number;
  freqMin: number;
  freqMax: number;
}

export interface ClearedAnalyses {
  deletedJobsCount: number;
  deletedResultsCount: number;
}

export const measurements = {
  measurements: (t: string, query: { projectId?: number; projectState?: string; state?: string } = {}) =>
    requestJson(v1('measurements', query), {}, t),
  createMeasurement: (t: string, body: unknown) => requestJson(v1('measurements'), post(body), t),
  bulkUpdateMeasurements: (t: string, updates: unknown[]) =>
    requestJson(v1('measurements/bulk'), patch({ updates }), t),
  updateMeasurement: (t: string, id: number, body: unknown) => requestJson(v1(`measurements/${id}`), put(body), t),
  saveMeasurementMetadata: (t: string, id: number, body: unknown) =>
    requestJson(v1(`measurements/${id}/metadata`), patch(body), t),
  attachPhoto: (t: string, id: number, filePath: string, sortOrder: number) =>
    requestJson(v1(`measurements/${id}/photos`), post({ filePath, sortOrder }), t),
  detachPhoto: (t: string, id: number, filePath: string) =>
    requestJson(v1(`measurements/${id}/photos`, { filePath }), del, t),
  trashMeasurement: (t: string, id: number) => requestJson(v1(`measurements/${id}`), del, t),
  restoreMeasurement: (t: string, id: number) => requestJson(v1(`measurements/${id}/restore`), post(), t),
  deleteMeasurementPermanently: (t: string, id: number) =>
    requestJson(v1(`measurements/${id}/permanent`, { confirm: true }), del, t),
  queueExperimentRuns: (t: string, id: number, profileIds: number[]) =>
    requestJson(v1(`measurements/${id}/experiment-runs`), post({ profileIds }), t),
  runMissingAnalyses: (t: string, body: AnalysisSettings) =>
    requestJson(v1('measurements/run-missing-analyses'), post(body), t),
  clearStandardAnalyses: (t: string) => requestJson<ClearedAnalyses>(v1('measurements/standard-analyses'), del, t),
};
