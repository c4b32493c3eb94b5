import { describe, expect, it } from 'vitest';
import { poolEntry } from '../../workspace/sync/testEntry';
import { batchBadge, dragPaths, legacyPaths, mergePoolRecords, poolListed, nameOf, previewPathFor } from './poolRules';

const at = (path: string, measuredAt: string, over = {}) => poolEntry({ jsonPath: path, measuredAt, ...over });

describe('merging records into the pool list', () => {
  it('replaces records of the same path, adds new ones and orders newest first', () => {
    const list = [at('b', '2026-05-16T10:00:00Z'), at('a', '2026-05-16T09:00:00Z', { displayName: 'old' })];
    const merged = mergePoolRecords([at('a', '2026-05-16T09:00:00Z', { displayName: 'new' }), at('c', '2026-05-16T11:00:00+02:00')], list);
    // 11:00+02:00 is 09:00Z: read as a date, not compared as text.
    expect(merged.map((r) => [r.jsonPath, r.displayName])).toEqual([['b', 'Panel A'], ['a', 'new'], ['c', 'Panel A']]);
  });
  it('on equal times a finished batch\'s records come before the listed ones', () => {
    const time = '2026-05-16T10:00:00Z';
    expect(mergePoolRecords([at('new', time)], [at('old', time)]).map((r) => r.jsonPath)).toEqual(['new', 'old']);
  });
  it('a record whose time cannot be read goes last', () => {
    expect(mergePoolRecords([at('x', 'not a date')], [at('y', '2020-01-01T00:00:00Z')]).map((r) => r.jsonPath)).toEqual(['y', 'x']);
  });
});

describe('what the panel lists', () => {
  it.each([
    ['local_only', true],
    ['failed_retryable', true],
    ['failed_permanent', true],
    ['assigned_pending_upload', false],
    ['uploading', false],
    ['uploaded', false],
  ] as const)('an entry %s is listed: %s', (uploadStatus, listed) => {
    expect(poolListed([at('one', '', { uploadStatus })]).length).toBe(listed ? 1 : 0);
  });
  it('names an entry by display name or file name', () => {
    expect([at('C:\\r\\one.json', '', { displayName: '' }), at('two', '')].map(nameOf)).toEqual(['one.json', 'Panel A']);
  });
  it.each([
    ['a selected item of three drags all three', 'b', ['a', 'b', 'c'], ['a', 'b', 'c']],
    ['an unselected item drags alone', 'd', ['a', 'b', 'c'], ['d']],
    ['the only selected item drags alone', 'a', ['a'], ['a']],
  ])('%s', (_name, path, selection, expected) => {
    expect(dragPaths(path, selection)).toEqual(expected);
  });
});

describe('the legacy pool key', () => {
  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["C:\\\\a.json", 3, "  ", "C:\\\\a.json", "C:\\\\b.json"]', ['C:\\a.json', 'C:\\b.json']],
  ])('%s gives %o', (stored, expected) => {
    expect(legacyPaths(stored)).toEqual(expected);
  });
});

describe('which preview the viewer shows', () => {
  const listed = [at('a', '', { inspectionFile: null }), at('b', '', { inspectionFile: 'B.inspection.json' })];
  const remembered = new Map([['a', 'A.inspection.json']]);
  it.each([
    ['the first listed path, from the remembered files', [], 'A.inspection.json'],
    ['the first selected listed path, from its record', ['x', 'b'], 'B.inspection.json'],
  ])('%s', (_name, selection, expected) => {
    expect(previewPathFor(listed, selection, remembered)).toBe(expected);
  });
  it('none without a listed record or a known file', () => {
    expect([previewPathFor([], [], remembered), previewPathFor(listed, [], new Map())]).toEqual([null, null]);
  });
});

describe('the batch badge', () => {
  it.each([
    [null, null],
    [{ success: true, savedFiles: ['a'] }, 'ready'],
    [{ success: false, savedFiles: ['a'] }, 'partial'],
    [{ success: false, savedFiles: [] }, 'failed'],
    [{ success: false, savedFiles: [], cancelled: true }, 'cancelled'],
    [{ success: false, savedFiles: ['a'], cancelled: true }, 'cancelled'],
    [{ success: true, savedFiles: ['a'], cancelled: false }, 'ready'],
  ])('%o reads %s', (report, expected) => {
    expect(batchBadge(report)).toBe(expected);
  });
});
