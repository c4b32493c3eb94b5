import { describe, expect, it } from 'vitest';
import { wrapTarget } from './Dialog';

describe('wrapTarget', () => {
  const items = ['search', 'row', 'close'];
  it.each([
    ['Tab on the last wraps to the first', 'close', false, 'search'],
    ['Shift+Tab on the first wraps to the last', 'search', true, 'close'],
    ['Tab in the middle is left to the browser', 'row', false, null],
    ['Shift+Tab in the middle is left to the browser', 'row', true, null],
    ['Tab from outside starts at the first', 'page', false, 'search'],
    ['Shift+Tab from outside starts at the last', 'page', true, 'close'],
  ])('%s', (_, active, backwards, expected) => {
    expect(wrapTarget(items, active, backwards)).toBe(expected);
  });
  it('has nothing to move to in an empty dialog', () => {
    expect(wrapTarget([], 'page', false)).toBeNull();
  });
  it('keeps the focus on a lone control', () => {
    expect(wrapTarget(['close'], 'close', false)).toBe('close');
    expect(wrapTarget(['close'], 'close', true)).toBe('close');
  });
});
