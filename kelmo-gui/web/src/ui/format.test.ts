import { describe, expect, it } from 'vitest';
import { formatBytes, formatDate, formatDay, nameJoints } from './format';

describe('formatDate', () => {
  it.each([
    [null, '—'],
    ['', '—'],
    ['not a time', 'not a time'],
  ])('%s reads %s', (value, expected) => {
    expect(formatDate(value)).toBe(expected);
  });

  it('shows the en-GB medium date and short time', () => {
    const local = new Date(2026, 4, 16, 10, 0).toISOString();
    expect(formatDate(local)).toBe('16 May 2026, 10:00');
    expect(formatDay(local)).toBe('16 May 2026');
  });
});

describe('byte sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
  ])('%d bytes read %s', (size, expected) => {
    expect(formatBytes(size)).toBe(expected);
  });
});

describe('name joints', () => {
  it.each([
    ['Infineon18_423855W_plane.json', ['Infineon18_', '423855W_', 'plane.', 'json']],
    ['runs/monday\\Air_1.json', ['runs/', 'monday\\', 'Air_', '1.', 'json']],
    ['a joint at the end stays with its word_', ['a joint at the end stays with its word_']],
    ['no joints at all', ['no joints at all']],
    ['', ['']],
  ])('%s', (text, parts) => {
    expect(nameJoints(text)).toEqual(parts);
    expect(nameJoints(text).join('')).toBe(text);
  });
});
