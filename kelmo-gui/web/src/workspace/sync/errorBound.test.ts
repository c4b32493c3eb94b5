import { describe, expect, it } from 'vitest';
import { boundedErrorText, maxStoredErrorBytes } from './errorBound';

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

describe('boundedErrorText', () => {
  it.each([
    ['a short text', 'Bad gateway', 'Bad gateway'],
    ['exactly the bound', 'x'.repeat(maxStoredErrorBytes), 'x'.repeat(maxStoredErrorBytes)],
    ['one byte over', 'x'.repeat(maxStoredErrorBytes + 1), 'x'.repeat(maxStoredErrorBytes)],
    ['a 70,000-character body', 'y'.repeat(70_000), 'y'.repeat(maxStoredErrorBytes)],
  ])('%s', (_name, text, expected) => {
    expect(boundedErrorText(text)).toBe(expected);
  });

  it.each([
    ['two-byte characters', 'é', 2],
    ['three-byte characters', '€', 3],
    ['surrogate pairs', '😀', 4],
  ])('cuts %s whole, within the bound', (_name, char, size) => {
    const text = 'a' + char.repeat(maxStoredErrorBytes);
    const cut = boundedErrorText(text);
    expect(utf8Bytes(cut)).toBeLessThanOrEqual(maxStoredErrorBytes);
    expect(utf8Bytes(cut)).toBeGreaterThan(maxStoredErrorBytes - size);
    expect(text.startsWith(cut)).toBe(true);
    expect(cut.endsWith(char)).toBe(true);
  });
});
