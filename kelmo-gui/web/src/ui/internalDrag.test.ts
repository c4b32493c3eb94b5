import { describe, expect, it } from 'vitest';
import { passedThreshold } from './internalDrag';

describe('drag threshold', () => {
  it.each([
    [{ x: 5, y: 0 }, false],
    [{ x: 3, y: 4 }, false],
    [{ x: 6, y: 0 }, true],
    [{ x: -4.3, y: 4.3 }, true],
    [{ x: 0, y: -6 }, true],
  ])('a move to %j from the press drags: %s', (point, expected) => {
    expect(passedThreshold({ x: 0, y: 0 }, point)).toBe(expected);
  });
});
