import { describe, expect, it } from 'vitest';
import { clampSidebarWidth, sidebarWidthAt, storedSidebarWidth } from './sidebarWidth';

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

describe('sidebar width under the page zoom', () => {
  it.each([
    ['at zoom 1 the width is the pointer', 420, 1220, 1, 420],
    ['at zoom 1.4 the pointer at 420 gives 300 CSS pixels, drawn at 420', 420, 1220, 1.4, 300],
    ['the minimum holds in CSS pixels', 300, 1220, 1.4, 280],
    ['40 % of the window in CSS pixels bounds it', 800, 1220, 1.4, 349],
    ['at zoom 0.8 a pointer at 300 gives 375', 300, 1600, 0.8, 375],
  ])('%s', (_what, x, win, zoom, width) => expect(sidebarWidthAt(x, win, zoom)).toBe(width));
});
