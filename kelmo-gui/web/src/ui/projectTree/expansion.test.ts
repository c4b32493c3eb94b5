import { describe, expect, it } from 'vitest';
import { memoryStorage, storageKeys } from '../../storage/storageKeys';
import { defaultExpansion, prunedIds, readExpansion, writeExpansion } from './expansion';

const stored = (text: string) => memoryStorage({ [storageKeys.sidebarExpansion]: text });

describe('stored expansion', () => {
  it.each([
    ['keeps positive integer ids only', '{"expandedProjectIds":[3,-1,2.5,"7"],"unsortedExpanded":true}', { ...defaultExpansion, expandedProjectIds: [3], unsortedExpanded: true }],
    ['flags must be true booleans', '{"unsortedExpanded":"yes","archivedExpanded":1}', defaultExpansion],
    ['text that is not JSON reads as the default', 'not json', defaultExpansion],
    ['a JSON value that is no record reads as the default', '42', defaultExpansion],
  ])('%s', (_name, text, expected) => {
    expect(readExpansion(stored(text))).toEqual(expected);
  });

  it('a write merges into the stored record and cleans the ids', () => {
    const storage = stored('{"expandedProjectIds":[4],"archivedExpanded":true}');
    writeExpansion(storage, { expandedProjectIds: [4, 5, 0] as number[], unsortedExpanded: true });
    expect(JSON.parse(storage.getItem(storageKeys.sidebarExpansion)!)).toEqual({
      expandedProjectIds: [4, 5],
      unsortedExpanded: true,
      archivedExpanded: true,
    });
  });

  it('prunes only against a loaded project list', () => {
    expect(prunedIds([3, 4], undefined)).toBeNull();
    expect(prunedIds([3, 4], [3, 4, 5])).toBeNull();
    expect(prunedIds([3, 4], [4])).toEqual([4]);
    expect(prunedIds([3], [])).toEqual([]);
  });
});
