import { describe, expect, it } from 'vitest';
import { defaultAdminDevice } from './picks';

describe('device selection when a device list arrives', () => {
  const devices = [{ serialNumber: 'A' }, { serialNumber: 'B' }];
  it.each([
    ['an empty list clears the selection', [], 'A', null],
    ['nothing selected takes the first', devices, null, 'A'],
    ['a selection in the list stays', devices, 'B', 'B'],
    ['a selection no longer listed moves to the first', devices, 'Z', 'A'],
  ])('%s', (_what, list, held, chosen) => {
    expect(defaultAdminDevice(list, held)).toBe(chosen);
  });
});
