import { describe, expect, it } from 'vitest';
import { autosaveStep, type AutosaveInput } from './autosave';

const base: AutosaveInput = {
  signedIn: true,
  cloudId: 7,
  titleBlank: false,
  hasSource: true,
  hasBle: false,
  payloadSnapshot: 'B',
  recordSnapshot: 'A',
  lastSent: 'A',
  state: 'idle',
  edited: true,
};

describe('autosave step', () => {
  it.each([
    ['signed out', { signedIn: false }, 'reset'],
    ['no cloud record selected (a new or a local one)', { cloudId: null }, 'reset'],
    ['blank title', { titleBlank: true }, 'idle'],
    ['neither source nor BLE data', { hasSource: false }, 'idle'],
    ['BLE data alone is enough', { hasSource: false, hasBle: true }, 'schedule'],
    ['the record already holds it', { payloadSnapshot: 'A' }, 'unchanged'],
    ['already sent', { lastSent: 'B' }, 'none'],
    ['a real change', {}, 'schedule'],
    ['a draft that differs from the record without an edit (a dropped file\'s record)', { edited: false }, 'none'],
  ] as const)('%s', (_name, over, expected) => {
    expect(autosaveStep({ ...base, ...over }).kind).toBe(expected);
  });
});
