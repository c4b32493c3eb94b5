// Analysis jobs, their compute servers and queue, and the experiment profiles and preferences they run with.
// The records are the analysis screens' to read; their shape is theirs to declare.

import { requestJson } from './client';
import { patch, post, put, v1 } from './paths';

export const jobs = {
  computeServers: (t: string, status?: string) => requestJson(v1('compute-servers', { status }), {}, t),
  availableComputeServers: (t: string, status?: string) =>
    requestJson(v1('compute-servers/available', { status }), {}, t),
  preferences: (t: string) => requestJson(v1('preferences'), {}, t),
  savePreferences: (t: string, body: unknown) => requestJson(v1('preferences'), put(body), t),
  jobs: (t: string, status?: string) => requestJson(v1('jobs', { status }), {}, t),
  createJob: (t: string, body: unknown) => requestJson(v1('jobs'), post(body), t),
  job: (t: string, id: number) => requestJson(v1(`jobs/${id}`), {}, t),
  cancelJob: (t: string, id: number) =>
    requestJson(v1(`jobs/${id}/cancel`), post({ reason: 'Cancelled from desktop app' }), t),
  queueSummary: (t: string, runMode?: string, computeServerId?: number | null) =>
    requestJson(v1('jobs/queue-summary', { runMode, computeServerId }), {}, t),
  experimentProfiles: (t: string) => requestJson(v1('experiment-profiles'), {}, t),
  copyExperimentProfile: (t: string, id: number, body: unknown = {}) =>
    requestJson(v1(`experiment-profiles/${id}/copy`), post(body), t),
  saveExperimentProfile: (t: string, id: number, body: unknown) =>
    requestJson(v1(`experiment-profiles/${id}`), put(body), t),
  archiveExperimentProfile: (t: string, id: number) =>
    requestJson(v1(`experiment-profiles/${id}/archive`), patch(), t),
  makeGlobalDefaultProfile: (t: string, id: number) =>
    requestJson(v1(`experiment-profiles/${id}/global-default`), patch(), t),
};
