import { describe, expect, it } from 'vitest';
import { isLocalPath, readsLocally } from './localPath';

describe('local path test', () => {
  it.each([
    ['C:\\KELMO\\run.json', true],
    ['d:/runs/run.json', true],
    ['\\\\server\\share\\run.json', true],
    ['/home/op/run.json', true],
    ['users/alice/run.json', false],
    ['C:run.json', false],
    ['', false],
  ])('%s is local: %s', (path, expected) => {
    expect(isLocalPath(path)).toBe(expected);
  });

  it('reads from disk only for pool rows or paths the local store lists', () => {
    const listed = new Set(['C:/pool/a.json']);
    expect(readsLocally('C:/pool/a.json', 12, listed)).toBe(true);
    expect(readsLocally('C:/Windows/win.ini', 12, listed)).toBe(false);
    expect(readsLocally('C:/pool/b.json', -4, listed)).toBe(true);
    expect(readsLocally('users/a.json', -4, listed)).toBe(false);
  });
});
