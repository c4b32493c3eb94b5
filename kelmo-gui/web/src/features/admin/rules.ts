// The administration console's rules: the calibration upload built from the form, the values of the System
// card, the password a new user may get, and who may be deleted.

import type { CompatibilityDiagnostics } from '../../cloud/compatibility';
import type { CalibrationUpload } from '../../cloud/uploads';
import { texts } from './texts';

export interface UploadForm {
  serialNumber: string;
  calibrationVersion: string;
  deviceModel: string;
  displayName: string;
  ownerUsername: string;
  effectiveFrom: string;
  expiresAt: string;
  activate: boolean;
  metadataJson: string;
}

export const emptyUploadForm: UploadForm = {
  serialNumber: '',
  calibrationVersion: '',
  deviceModel: '',
  displayName: '',
  ownerUsername: '',
  effectiveFrom: '',
  expiresAt: '',
  activate: true,
  metadataJson: '{}',
};

// A local date and time as the instant in UTC with milliseconds; text that is no time goes as typed.
export function localTimeToUtc(value: string): string {
  const at = new Date(value);
  return Number.isNaN(at.getTime()) ? value : at.toISOString();
}

export function buildCalibrationUpload(form: UploadForm, file: File | null): CalibrationUpload | { error: string } {
  const serialNumber = form.serialNumber.trim();
  const calibrationVersion = form.calibrationVersion.trim();
  if (!serialNumber || !calibrationVersion || !file) return { error: texts.uploadRequired };
  const upload: CalibrationUpload = { serialNumber, calibrationVersion, file, activate: form.activate };
  const optional = (value: string) => value.trim() || undefined;
  const fields = {
    deviceModel: optional(form.deviceModel),
    displayName: optional(form.displayName),
    ownerUsername: optional(form.ownerUsername),
    metadataJson: optional(form.metadataJson),
    effectiveFrom: optional(form.effectiveFrom) && localTimeToUtc(form.effectiveFrom.trim()),
    expiresAt: optional(form.expiresAt) && localTimeToUtc(form.expiresAt.trim()),
  };
  for (const [name, value] of Object.entries(fields)) if (value) (upload as unknown as Record<string, string>)[name] = value;
  return upload;
}

export interface Capabilities {
  serverVersion?: unknown;
  apiVersion?: unknown;
  compatibilityPolicy?: unknown;
  clientCompatibility?: { web?: { minimumSupportedVersion?: unknown; latestVersion?: unknown } } | null;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

export function systemValues(
  clientVersion: string,
  capabilities: Capabilities | undefined,
  loading: boolean,
  diagnostics: CompatibilityDiagnostics | null,
): Array<[string, string]> {
  const web = capabilities?.clientCompatibility?.web;
  const l = texts.labels;
  return [
    [l.client, clientVersion],
    [l.server, text(capabilities?.serverVersion) ?? text(diagnostics?.serverVersion) ?? texts.checking],
    [l.api, text(capabilities?.apiVersion) ?? text(diagnostics?.apiVersion) ?? texts.checking],
    [l.requestId, text(diagnostics?.requestId) ?? texts.noneObserved],
    [l.policy, text(capabilities?.compatibilityPolicy) ?? (loading ? texts.checking : texts.unknown)],
    [l.webMinimum, text(web?.minimumSupportedVersion) ?? text(diagnostics?.minimumSupportedVersion) ?? texts.unknown],
    [l.webLatest, text(web?.latestVersion) ?? text(diagnostics?.latestVersion) ?? texts.unknown],
  ];
}

// The service's one password rule, checked before a new user is sent: at least 8 characters (not bytes).
export function newUserRefusal(form: { password: string }): string | null {
  return Array.from(form.password).length < 8 ? texts.passwordTooShort : null;
}

// An administrator account and one's own can never be deleted from here.
export function deleteDisabled(user: { id: number; username: string; userRole?: string | null }, selfUsername: string, deletingId: number | null) {
  return deletingId === user.id || user.userRole === 'ADMIN' || user.username === selfUsername;
}
