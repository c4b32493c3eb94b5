import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { buildCalibrationUpload, deleteDisabled, emptyUploadForm, newUserRefusal, systemValues } from './rules';

describe('calibration upload from the form', () => {
  // The local times below are London's, whatever zone the test machine runs in.
  beforeAll(() => {
    vi.stubEnv('TZ', 'Europe/London');
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });
  const file = new File(['{}'], 'cal.json', { type: 'application/json' });
  const form = { ...emptyUploadForm, serialNumber: ' MIC-7 ', calibrationVersion: ' 2026-05-16 ' };

  it.each([
    ['no file', form, null],
    ['a blank serial', { ...form, serialNumber: '  ' }, file],
    ['a blank version', { ...form, calibrationVersion: '' }, file],
  ])('%s gives the required-fields text', (_what, values, chosen) => {
    expect(buildCalibrationUpload(values, chosen)).toEqual({ error: 'Serial number, calibration version, and file are required.' });
  });

  it('trims serial and version, drops blank optionals and keeps the metadata text', () => {
    expect(buildCalibrationUpload({ ...form, displayName: '  ', ownerUsername: ' ana ', activate: false }, file)).toEqual({
      serialNumber: 'MIC-7',
      calibrationVersion: '2026-05-16',
      file,
      activate: false,
      ownerUsername: 'ana',
      metadataJson: '{}',
    });
  });

  it.each([
    ['a London summer local time goes as that instant in UTC', '2026-05-16T10:00', '2026-05-16T09:00:00.000Z'],
    ['a London winter local time', '2026-01-10T08:30', '2026-01-10T08:30:00.000Z'],
    ['text that is no time goes as typed', 'next week', 'next week'],
  ])('%s', (_what, typed, sent) => {
    const upload = buildCalibrationUpload({ ...form, effectiveFrom: typed, expiresAt: typed }, file);
    expect(upload).toMatchObject({ effectiveFrom: sent, expiresAt: sent });
  });
});

describe('System card values', () => {
  const diagnostics = {
    requestId: 'req-1',
    apiVersion: 'v1-diag',
    serverVersion: 'srv-diag',
    minimumSupportedVersion: '0.0.1',
    latestVersion: '0.0.9',
    observedAt: '2026-05-16T09:00:00Z',
    path: '/api/v1/users/me',
  };
  const full = {
    serverVersion: '2.0.0',
    apiVersion: 'v1',
    compatibilityPolicy: 'warn',
    clientCompatibility: { web: { minimumSupportedVersion: '0.0.2', latestVersion: '0.0.3' } },
  };
  const values = (...args: Parameters<typeof systemValues> extends [string, ...infer R] ? R : never) =>
    systemValues('0.0.3+dev', ...args).map(([, value]) => value);

  it.each([
    ['the capabilities first', full, false, diagnostics, ['0.0.3+dev', '2.0.0', 'v1', 'req-1', 'warn', '0.0.2', '0.0.3']],
    [
      'without clientCompatibility the diagnostics give the web versions',
      { serverVersion: '2.0.0', apiVersion: 'v1', compatibilityPolicy: 'warn' },
      false,
      diagnostics,
      ['0.0.3+dev', '2.0.0', 'v1', 'req-1', 'warn', '0.0.1', '0.0.9'],
    ],
    ['still loading, nothing observed', undefined, true, null, ['0.0.3+dev', 'checking', 'checking', 'none observed', 'checking', 'unknown', 'unknown']],
    ['a failed read, diagnostics only', undefined, false, diagnostics, ['0.0.3+dev', 'srv-diag', 'v1-diag', 'req-1', 'unknown', '0.0.1', '0.0.9']],
    ['a failed read, nothing observed', undefined, false, null, ['0.0.3+dev', 'checking', 'checking', 'none observed', 'unknown', 'unknown', 'unknown']],
  ])('%s', (_what, capabilities, loading, diag, expected) => {
    expect(values(capabilities, loading, diag)).toEqual(expected);
  });

  it('labels the rows', () => {
    expect(systemValues('v', undefined, false, null).map(([label]) => label)).toEqual([
      'Desktop client', 'Server', 'API', 'Request id', 'Policy', 'Web minimum', 'Web latest',
    ]);
  });
});

describe('who may be deleted', () => {
  it.each([
    ['another operator', { id: 2, username: 'ana', userRole: 'OPERATOR' }, null, false],
    ['an administrator', { id: 3, username: 'root', userRole: 'ADMIN' }, null, true],
    ['oneself, even without the ADMIN role', { id: 1, username: 'me', userRole: 'MANAGER' }, null, true],
    ['a user whose deletion runs', { id: 2, username: 'ana', userRole: 'USER' }, 2, true],
  ])('%s', (_what, user, deleting, disabled) => {
    expect(deleteDisabled(user, 'me', deleting)).toBe(disabled);
  });
});

describe('the password of a new user', () => {
  it.each([
    ['five characters', 'short', 'The password must have at least 8 characters.'],
    ['seven characters in fourteen bytes', 'ééééééé', 'The password must have at least 8 characters.'],
    ['eight characters', 'eight ch', null],
    ['eight emoji', '😀😀😀😀😀😀😀😀', null],
  ])('%s', (_what, password, refusal) => {
    expect(newUserRefusal({ password })).toBe(refusal);
  });
});
