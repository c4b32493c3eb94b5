import { describe, expect, it } from 'vitest';
import type { UploadStatus } from '../../native/records.generated';
import { localRowId } from './rules';
import type { SyncState } from '../../ui/SyncStateChip';
import { rowSyncState } from './syncState';
import { poolEntry } from './testEntry';

const failures = new Map([['c:\\kelmo\\run\\a.json', 'Bad gateway']]);

describe('sync state of a row', () => {
  it.each<[UploadStatus, SyncState, string | null]>([
    ['local_only', 'local', null],
    ['assigned_pending_upload', 'queued', null],
    ['uploading', 'uploading', null],
    ['uploaded', 'synced', null],
    ['failed_retryable', 'failed', 'Bad gateway'],
    ['failed_permanent', 'conflict', 'Bad gateway'],
  ])('a local row of an entry in %s is %s', (uploadStatus, state, error) => {
    const entry = poolEntry({ uploadStatus });
    expect(rowSyncState({ id: localRowId(entry.clientMeasurementId), clientRef: entry.clientMeasurementId }, [entry], failures)).toEqual({ state, error });
  });

  it.each([
    ['by its client id', { id: 40, clientRef: 'c-1' }, { state: 'synced', error: null }],
    ['by its cloud id', { id: 12, clientRef: null }, { state: 'synced', error: null }],
    ['from elsewhere', { id: 41, clientRef: 'other' }, null],
  ])('a cloud record found %s', (_name, row, expected) => {
    const entry = poolEntry({ uploadStatus: 'uploaded', cloudMeasurementId: '12' });
    expect(rowSyncState(row, [entry], failures)).toEqual(expected);
  });

  it('a failure text the page did not see is none', () => {
    const entry = poolEntry({ uploadStatus: 'failed_retryable', jsonPath: 'b.json' });
    expect(rowSyncState({ id: -1, clientRef: 'c-1' }, [entry], failures)).toEqual({ state: 'failed', error: null });
  });
});
