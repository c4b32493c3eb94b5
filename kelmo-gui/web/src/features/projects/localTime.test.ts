import { describe, expect, it } from 'vitest';
import { fromLocalInput, toLocalInput } from './localTime';

describe('measurement date field', () => {
  it('12:00 local time reads 12:00 whatever the zone, and editing the minutes keeps the hour', () => {
    const noonLocal = new Date(2026, 4, 16, 12, 0).toISOString();
    expect(toLocalInput(noonLocal)).toBe('2026-05-16T12:00');
    const edited = fromLocalInput('2026-05-16T12:35')!;
    expect(toLocalInput(edited)).toBe('2026-05-16T12:35');
    expect(new Date(edited).getHours()).toBe(12);
  });

  it.each([
    [null, ''],
    ['', ''],
    ['garbage', ''],
  ])('%s shows an empty field', (value, expected) => {
    expect(toLocalInput(value)).toBe(expected);
  });

  it('clearing the field stores none', () => {
    expect(fromLocalInput('')).toBeNull();
  });
});
