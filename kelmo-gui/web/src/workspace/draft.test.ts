import { describe, expect, it } from 'vitest';
import { draftFromRow, emptyDraft, measurementPayload, payloadSnapshot, recordSnapshot } from './draft';
import type { WorkspaceRow } from './types';

const row: WorkspaceRow = {
  id: 7,
  title: 'Foam panel',
  projectId: 3,
  materialName: 'Foam',
  sourceType: 'JSON_UPLOAD',
  sourceDataPath: 'users/op/a.json',
  measuredAt: '2026-05-16T10:00:00.000Z',
};

describe('payload', () => {
  it.each([
    ['source only', { bleDeviceName: '' }, 'users/a.json', 'JSON_UPLOAD'],
    ['source and a BLE device', { bleDeviceName: 'KELMO_4X4' }, 'users/a.json', 'HYBRID'],
    ['BLE payload only', { blePayloadPath: 'ble/x.bin' }, null, 'BLE_IMPORT'],
    ['blank BLE name is no BLE data', { bleDeviceName: '   ' }, 'users/a.json', 'JSON_UPLOAD'],
  ])('source type with %s', (_name, fields, source, expected) => {
    expect(measurementPayload({ ...emptyDraft, ...fields }, source, null).sourceType).toBe(expected);
  });

  it('trims, drops a blank client reference and marks what is cleared', () => {
    const payload = measurementPayload({ ...emptyDraft, title: '  Wall  ', clientRef: ' ', notes: ' n ' }, null, 4);
    expect(payload).toEqual({
      title: 'Wall',
      materialName: '',
      projectId: 4,
      projectName: '',
      locationName: '',
      surfaceName: '',
      measurementConditions: '',
      notes: 'n',
      bleDeviceName: '',
      sourceType: 'JSON_UPLOAD',
      sourceDataPath: null,
      clearSourceDataPath: true,
      blePayloadPath: null,
      clearBlePayloadPath: true,
      measuredAt: null,
      clearMeasuredAt: true,
    });
  });

  it('sends the project the caller passes, not the draft one', () => {
    expect(measurementPayload({ ...draftFromRow(row), projectId: 99 }, row.sourceDataPath!, 3).projectId).toBe(3);
  });
});

describe('snapshot', () => {
  it('a row filled into the draft gives the record its own snapshot', () => {
    const payload = measurementPayload(draftFromRow(row), row.sourceDataPath!, row.projectId!);
    expect(payloadSnapshot(payload)).toBe(recordSnapshot(row));
  });

  it('ignores the project and surrounding blanks, sees every edited field', () => {
    const base = payloadSnapshot(measurementPayload(draftFromRow(row), row.sourceDataPath!, 3));
    const moved = payloadSnapshot(measurementPayload({ ...draftFromRow(row), projectId: 8 }, row.sourceDataPath!, 8));
    const padded = payloadSnapshot(measurementPayload({ ...draftFromRow(row), title: ' Foam panel ' }, row.sourceDataPath!, 3));
    const edited = payloadSnapshot(measurementPayload({ ...draftFromRow(row), notes: 'x' }, row.sourceDataPath!, 3));
    expect([moved, padded]).toEqual([base, base]);
    expect(edited).not.toBe(base);
  });

  it('an absent source type and cleared members read as the defaults', () => {
    const bare: WorkspaceRow = { id: 1, title: 'A' };
    expect(recordSnapshot(bare)).toBe(payloadSnapshot(measurementPayload({ ...emptyDraft, title: 'A' }, null, null)));
  });
});
