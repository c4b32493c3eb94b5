// Saved analysis results and their impedance exports.

import { requestBinary, requestJson } from './client';
import { enc, v1 } from './paths';

export const results = {
  results: (t: string, query: { jobId?: number; measurementId?: number; mode?: string } = {}) =>
    requestJson(v1('results', query), {}, t),
  result: (t: string, runId: string) => requestJson(v1(`results/${enc(runId)}`), {}, t),
  exportProfiles: (t: string, kind = 'impedance') => requestJson(v1('results/export-profiles', { kind }), {}, t),
  impedanceExport: (t: string, runId: string, profile: string) =>
    requestBinary(v1(`results/${enc(runId)}/exports/impedance`, { profile }), {}, t),
};
