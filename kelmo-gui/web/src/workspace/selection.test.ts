import { describe, expect, it } from 'vitest';
import { cloudIds, firstSelection, selectedIdsAfter, selectionAfterDelete } from './selection';

const rows = [{ id: 4, title: 'a' }, { id: 7, title: 'b' }, { id: -3, title: 'pool' }];

describe('selection', () => {
  it.each([
    ['the deleted one was selected: the first other', 4, 4, 7],
    ['another was selected: it stays', 7, 4, 7],
    ['the last one deleted: none', 9, 9, null],
  ])('after delete, %s', (_name, selected, deleted, expected) => {
    const list = deleted === 9 ? [{ id: 9, title: 'x' }] : rows;
    expect(selectionAfterDelete(list, selected, deleted)).toBe(expected);
  });

  it.each([
    [[4], 7, true, [4, 7]],
    [[4, 7], 7, true, [4, 7]],
    [[4, 7], 9, false, [9]],
    [[4, 7], null, false, []],
  ])('selected ids %j + %s (append %s)', (current, id, append, expected) => {
    expect(selectedIdsAfter(current, id, append)).toEqual(expected);
  });

  it.each([
    ['first arrival selects the first row', undefined, null, false, null],
    ['the list arrives', rows, null, false, 4],
    ['after "New measurement" or a cleared selection, nothing', rows, null, true, null],
    ['a selection stays', rows, 7, false, null],
  ])('%s', (_name, list, selected, done, expected) => {
    expect(firstSelection(list, selected, done)).toBe(expected);
  });

  it('leaves local rows out of cloud requests', () => {
    expect(cloudIds([4, -3, 7])).toEqual([4, 7]);
  });
});
