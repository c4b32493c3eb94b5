// Experiment profiles as the settings screen lists them: the global default and its summary, the custom
// variants, who may edit what, the edit copies and what a save or a copy sends.

import type { UserRole } from '../../session/session';

export interface ExperimentProfile {
  id: number;
  name: string;
  description: string | null;
  scope: string;
  configVersion: number;
  configJson: string;
  autoRunEnabled: boolean;
  isGlobalDefault: boolean;
  archivedAt: string | null;
}

export interface ProfileEdit {
  name: string;
  description: string;
  autoRunEnabled: boolean;
  configJson: string;
}

export interface DefaultSummary {
  optimizer: string;
  count: number | null;
  freqMin: number | null;
  freqMax: number | null;
}

const unknownSummary: DefaultSummary = { optimizer: 'unknown', count: null, freqMin: null, freqMax: null };
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  Boolean(value) && typeof value === 'object' && !Array.isArray(value);

export const experimentRoles: ReadonlyArray<string> = ['OPERATOR', 'MANAGER', 'ADMIN'];
export const mayRunExperiments = (role: UserRole | string | undefined) => experimentRoles.includes(role ?? '');
export const mayManageDefaults = (role: UserRole | string | undefined) => role === 'MANAGER' || role === 'ADMIN';

export function globalDefault(profiles: ExperimentProfile[] | undefined): ExperimentProfile | null {
  return profiles?.find((profile) => profile.isGlobalDefault) ?? null;
}

export function customProfiles(profiles: ExperimentProfile[] | undefined): ExperimentProfile[] {
  return (profiles ?? []).filter((p) => !p.isGlobalDefault && p.scope === 'CUSTOM' && !p.archivedAt);
}

export function defaultSummary(profiles: ExperimentProfile[] | undefined): DefaultSummary {
  const profile = globalDefault(profiles);
  if (!profile) return unknownSummary;
  let config: unknown;
  try {
    config = JSON.parse(profile.configJson);
  } catch {
    return unknownSummary;
  }
  if (!isRecord(config)) return unknownSummary;
  const optimizer = isRecord(config.optimizer) && typeof config.optimizer.type === 'string' ? config.optimizer.type : 'unknown';
  const training = isRecord(config.training) ? config.training : {};
  return {
    optimizer,
    count: numberOrNull(training.targetFrequencyCount),
    freqMin: numberOrNull(training.freqMin),
    freqMax: numberOrNull(training.freqMax),
  };
}

// A BUILTIN global default is read-only for those who may not manage defaults: they can only copy it.
export const defaultReadOnly = (profile: ExperimentProfile, role: UserRole | string | undefined) =>
  profile.scope === 'BUILTIN' && !mayManageDefaults(role);

export function editCopies(profiles: ExperimentProfile[] | undefined): Record<number, ProfileEdit> {
  const copies: Record<number, ProfileEdit> = {};
  for (const p of profiles ?? [])
    copies[p.id] = { name: p.name, description: p.description ?? '', autoRunEnabled: p.autoRunEnabled, configJson: p.configJson };
  return copies;
}

// The configuration text goes as typed: the service decides whether it is valid.
export function saveBody(edit: ProfileEdit) {
  const description = edit.description.trim();
  return { name: edit.name.trim(), description: description || null, autoRunEnabled: edit.autoRunEnabled, configJson: edit.configJson };
}

export const copyName = (edit: ProfileEdit | undefined, profile: ExperimentProfile) =>
  `${edit?.name.trim() || profile.name} copy`;
