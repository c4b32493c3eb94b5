import { describe, expect, it } from 'vitest';
import { ApiError } from '../../cloud/errors';
import type { ProjectSnapshotRecord } from '../../native/records.generated';
import {
  digitsId,
  entriesForPass,
  entryOfRow,
  isConflict,
  localRowId,
  pathsToQueue,
  poolRows,
  projectPaths,
  retryDelayMs,
  snapshotInputs,
  snapshotUpdate,
  uploadMetadata,
  workspaceProjects,
} from './rules';
import { poolEntry } from './testEntry';

const entry = poolEntry;

describe('local row id', () => {
  it.each([
    ['an empty id gives -1, never 0', '', -1],
    ['"a" is its code unit', 'a', -97],
    ['"Aa" and "BB" collide', 'Aa', -2112],
    ['"Aa" and "BB" collide', 'BB', -2112],
    // 31^n overflows 32 bits: the sum wraps like a signed int, as the stored rows expect.
    ['a long id wraps around to a 32-bit value', 'measurement-2026-05-16-0001', -759222395],
    ['a hash of exactly -2^31 keeps its magnitude', 'polygenelubricants', -2147483648],
  ])('%s (%s)', (_name, id, expected) => {
    expect(localRowId(id)).toBe(expected);
  });

  it('two colliding entries keep their own rows, found by client id', () => {
    const pool = [entry({ clientMeasurementId: 'Aa', displayName: 'first' }), entry({ clientMeasurementId: 'BB', displayName: 'second', jsonPath: 'b.json' })];
    const rows = poolRows(pool, [], []);
    expect(rows.map((r) => [r.id, r.clientRef])).toEqual([[-2112, 'Aa'], [-2112, 'BB']]);
    expect(entryOfRow(pool, rows[1]!)?.displayName).toBe('second');
  });
});

describe('ids read when all digits', () => {
  it.each([
    ['42', 42],
    ['0042', 42],
    [String(Number.MAX_SAFE_INTEGER), Number.MAX_SAFE_INTEGER],
    ['9007199254740993', null],
    ['12a', null],
    ['-3', null],
    ['', null],
    [null, null],
  ])('%s reads as %s', (text, expected) => {
    expect(digitsId(text)).toBe(expected);
  });
});

describe('pool entries as workspace rows', () => {
  const projects = [{ id: 7, name: 'Wing' }];
  it('an assigned entry becomes a queued row with its texts', () => {
    expect(poolRows([entry()], [], projects)).toEqual([
      {
        id: localRowId('c-1'),
        title: 'Panel A · queued',
        clientRef: 'c-1',
        projectId: 7,
        projectName: 'Wing',
        sourceType: 'JSON_UPLOAD',
        sourceDataPath: 'C:\\KELMO\\run\\a.json',
        measurementConditions: 'Profile: 4x4_18mic\nFrequency range: 100-8000 Hz\nLocal status: assigned_pending_upload',
        notes: 'Captured locally from C:\\KELMO\\run\\a.json.\nCalibration: v2',
        measuredAt: '2026-05-16T09:00:00Z',
        createdAt: '2026-05-16T09:00:00Z',
        updatedAt: '2026-05-16T09:00:00Z',
        photos: [],
      },
    ]);
  });

  it.each([
    ['uploading', { uploadStatus: 'uploading' as const }, 'Panel A · syncing'],
    ['retry', { uploadStatus: 'failed_retryable' as const }, 'Panel A · retry'],
    ['conflict', { uploadStatus: 'failed_permanent' as const, conflictStatus: 'needs_attention' as const }, 'Panel A · conflict'],
  ])('title of a %s entry', (_name, over, title) => {
    expect(poolRows([entry(over)], [], projects)[0]?.title).toBe(title);
  });

  it('an uploaded entry is shown only while the cloud list is not read yet', () => {
    expect(poolRows([entry({ uploadStatus: 'uploaded' })], undefined, projects)[0]?.title).toBe('Panel A');
  });

  it('a conflict is noted; a missing range, profile or calibration leaves its line out', () => {
    const [row] = poolRows(
      [entry({ conflictStatus: 'needs_attention', frequencyMaxHz: null, profile: '', calibrationVersion: null, targetProjectId: 'x', targetProjectPathSnapshot: null })],
      [],
      projects,
    );
    expect([row?.measurementConditions, row?.notes, row?.projectId, row?.projectName]).toEqual([
      'Local status: assigned_pending_upload',
      'Captured locally from C:\\KELMO\\run\\a.json.\nSync conflict needs attention.',
      null,
      null,
    ]);
  });

  it('the project name falls back to the stored path when the project is not listed', () => {
    expect(poolRows([entry({ targetProjectId: '8' })], [], projects)[0]?.projectName).toBe('Office / Wing');
  });

  it.each([
    ['local only', entry({ uploadStatus: 'local_only' }), []],
    ['its client id is a cloud record\'s clientRef (trimmed)', entry({ clientMeasurementId: ' ref-9 ' }), [{ id: 9, title: 'x', clientRef: 'ref-9' }]],
    ['its cloud id is listed', entry({ cloudMeasurementId: '12' }), [{ id: 12, title: 'x' }]],
    ['it was uploaded and its record is gone from a read list (trashed or deleted)', entry({ uploadStatus: 'uploaded', cloudMeasurementId: '12' }), [{ id: 13, title: 'x' }]],
  ])('no row when %s', (_name, e, cloud) => {
    expect(poolRows([e], cloud, projects)).toEqual([]);
  });
});

describe('upload metadata', () => {
  it('carries the entry as the service reads it', () => {
    expect(uploadMetadata(entry())).toEqual({
      clientMeasurementId: 'c-1',
      title: 'Panel A',
      projectId: 7,
      projectName: 'Office / Wing',
      measuredAt: '2026-05-16T09:00:00Z',
      sourceSha256: 'sha256:ab',
      frequencyMinHz: 100,
      frequencyMaxHz: 8000,
      calibration: { serialNumber: 'S1', calibrationVersion: 'v2', checksum: 'sum' },
      hardware: { input: 'sim' },
      measurementMetadata: { repeats: 2 },
    });
  });

  it('an unsafe or non-digit target, and absent members, become null', () => {
    const meta = uploadMetadata(
      entry({ targetProjectId: '90071992547409931', targetProjectPathSnapshot: null, frequencyMinHz: null, calibrationSerialNumber: null, calibrationVersion: null, calibrationChecksum: null }),
    );
    expect([meta.projectId, meta.projectName, meta.frequencyMinHz, meta.calibration]).toEqual([
      null,
      null,
      null,
      { serialNumber: null, calibrationVersion: null, checksum: null },
    ]);
  });
});

describe('conflict classification', () => {
  it.each([
    ['a 409 answer', new ApiError('{"message":"Already synchronised"}', 409), true],
    ['a 503 whose text names port :40912', new ApiError('upstream 127.0.0.1:40912 unavailable', 503), false],
    ['a 400 answer that says conflict', new ApiError('conflict in metadata', 400), false],
    ['no status, the word conflict', new ApiError('Sync Conflict reported by the store'), true],
    ['no status, a network error naming :40912', new ApiError('connect ECONNREFUSED 127.0.0.1:40912'), false],
    ['a plain error text with 409 in it', 'request 409 failed', false],
    ['a plain error saying conflict', new Error('conflict'), true],
  ])('%s', (_name, error, expected) => {
    expect(isConflict(error)).toBe(expected);
  });
});

describe('what a pass takes', () => {
  const pool = [
    entry({ jsonPath: 'local', uploadStatus: 'local_only' }),
    entry({ jsonPath: 'queued', uploadStatus: 'assigned_pending_upload' }),
    entry({ jsonPath: 'uploading', uploadStatus: 'uploading' }),
    entry({ jsonPath: 'retry', uploadStatus: 'failed_retryable' }),
    entry({ jsonPath: 'conflict', uploadStatus: 'failed_permanent' }),
    entry({ jsonPath: 'done', uploadStatus: 'uploaded' }),
  ];
  it.each([
    [{}, ['queued', 'uploading']],
    [{ includeFailed: true }, ['queued', 'uploading', 'retry']],
    [{ includeFailed: true, includeLocalOnly: true }, ['local', 'queued', 'uploading', 'retry']],
  ])('with %o', (options, paths) => {
    expect(entriesForPass(pool, options).map((e) => e.jsonPath)).toEqual(paths);
  });
});

describe('retry delay', () => {
  it.each([
    ['no retry pass yet', 1_000_000, 0, 15_000],
    ['a retry pass 10 s ago', 100_000, 90_000, 50_000],
    ['a retry pass 50 s ago: at least 15 s', 100_000, 50_000, 15_000],
  ])('%s', (_name, now, last, delay) => {
    expect(retryDelayMs(now, last)).toBe(delay);
  });
});

describe('paths queued per call', () => {
  it('25 distinct paths queue the first 20', () => {
    const paths = Array.from({ length: 25 }, (_, i) => `C:\\runs\\m${i}.json`);
    expect(pathsToQueue(paths)).toEqual(paths.slice(0, 20));
  });
  it('the same path twice, in any spelling, is queued once', () => {
    expect(pathsToQueue(['C:\\runs\\a.json', 'c:/runs//A.JSON', 'C:\\runs\\b.json'])).toEqual(['C:\\runs\\a.json', 'C:\\runs\\b.json']);
  });
});

describe('projects', () => {
  const cloud = [
    { id: 1, name: 'Office' },
    { id: 2, name: 'Wing', parentProjectId: 1, archivedAt: '2026-05-01T00:00:00Z', updatedAt: '2026-05-02T00:00:00Z' },
    { id: 3, name: 'Room', parentProjectId: 2 },
  ];
  it('paths join the ancestors with " / "', () => {
    expect([...projectPaths(cloud).values()]).toEqual(['Office', 'Office / Wing', 'Office / Wing / Room']);
  });
  it('a parent cycle ends the path instead of looping', () => {
    expect(projectPaths([{ id: 1, name: 'A', parentProjectId: 2 }, { id: 2, name: 'B', parentProjectId: 1 }]).get(1)).toMatch(/A$/);
  });
  it('the snapshot of an archived project is marked', () => {
    expect(snapshotInputs(cloud)[1]).toEqual({
      projectId: '2', parentProjectId: '1', name: 'Wing', path: 'Office / Wing', updatedAt: '2026-05-02T00:00:00Z', deletedOrInaccessible: true,
    });
  });
  it('a cached project the list no longer holds goes to the offline copy marked gone', () => {
    const cached: ProjectSnapshotRecord[] = [
      { projectId: '1', parentProjectId: null, name: 'Office', path: 'Office', updatedAt: '2026-05-01T00:00:00Z', deletedOrInaccessible: false },
      { projectId: '7', parentProjectId: '1', name: 'Annex', path: 'Office / Annex', updatedAt: '2026-05-04T00:00:00Z', deletedOrInaccessible: false },
    ];
    const cases: Array<[string, typeof cloud, string[], string[]]> = [
      ['one gone beside the listed', cloud, ['1', '2', '3'], ['7']],
      ['the last one gone: an empty list marks every cached one', [], [], ['1', '7']],
      ['nothing gone', [cloud[0]!, { id: 7, name: 'Annex', parentProjectId: 1 }], ['1', '7'], []],
    ];
    for (const [what, list, listed, gone] of cases) {
      const update = snapshotUpdate(list, cached);
      expect([update.listed.map((p) => p.projectId), update.gone.map((p) => p.projectId)], what).toEqual([listed, gone]);
    }
    expect(snapshotUpdate([], cached).gone[1]).toEqual({
      projectId: '7', parentProjectId: '1', name: 'Annex', path: 'Office / Annex', updatedAt: '2026-05-04T00:00:00Z', deletedOrInaccessible: true,
    });
  });
  it('offline (no cloud projects) the snapshots stand in, archived ones marked', () => {
    const snapshots: ProjectSnapshotRecord[] = [
      { projectId: '5', parentProjectId: null, name: 'Cached', path: 'Cached', updatedAt: '2026-05-03T00:00:00Z', deletedOrInaccessible: true },
      { projectId: '99999999999999999999', parentProjectId: null, name: 'Bad id', path: 'Bad id', updatedAt: '', deletedOrInaccessible: false },
    ];
    expect(workspaceProjects(undefined, snapshots)).toEqual([
      { id: 5, name: 'Cached', parentProjectId: null, measurementCount: 0, createdAt: '2026-05-03T00:00:00Z', updatedAt: '2026-05-03T00:00:00Z', archivedAt: '2026-05-03T00:00:00Z' },
    ]);
    expect(workspaceProjects(cloud, snapshots)).toBe(cloud);
    // A list read empty is the truth: the last project was deleted.
    expect(workspaceProjects([], snapshots)).toEqual([]);
  });
});
