import { describe, expect, it } from 'vitest';
import { clampSidebarWidth, storedSidebarWidth } from './sidebarWidth';

describe('sidebar width', () => {
  it.each([
    [100, 1600, 280],
    [400.4, 1600, 400],
    [900, 1600, 520],
    [900, 1000, 400],
  ])('x %d in a %d px window gives %d', (x, win, expected) => {
    expect(clampSidebarWidth(x, win)).toBe(expected);
  });

  it.each([
    [null, null],
    ['abc', null],
    ['-4', null],
    ['350', 350],
  ])('stored %s reads %s', (text, expected) => {
    expect(storedSidebarWidth(text, 1600)).toBe(expected);
  });
});
