// A pool entry for tests, assigned to project 7 and waiting for upload unless told otherwise.

import type { LocalMeasurementRecord } from '../../native/records.generated';

export function poolEntry(over: Partial<LocalMeasurementRecord> = {}): LocalMeasurementRecord {
  return {
    clientMeasurementId: 'c-1',
    cloudMeasurementId: null,
    jsonPath: 'C:\\KELMO\\run\\a.json',
    jsonSha256: 'sha256:ab',
    displayName: 'Panel A',
    createdAt: '2026-05-16T09:00:00Z',
    measuredAt: '2026-05-16T09:00:00Z',
    profile: '4x4_18mic',
    frequencyMinHz: 100,
    frequencyMaxHz: 8000,
    targetProjectId: '7',
    targetProjectPathSnapshot: 'Office / Wing',
    uploadStatus: 'assigned_pending_upload',
    conflictStatus: 'none',
    calibrationSerialNumber: 'S1',
    calibrationVersion: 'v2',
    calibrationChecksum: 'sum',
    hardwareJson: { input: 'sim' },
    measurementMetadataJson: { repeats: 2 },
    ...over,
  };
}
