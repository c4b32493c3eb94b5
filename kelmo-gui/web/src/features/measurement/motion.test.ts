import { describe, expect, it } from 'vitest';
import { newerMotionStatus, shouldAutoResetMotion, shouldAutoWarmMotion, type AutoResetInput, type AutoWarmInput } from './motion';

describe('automatic warm-up', () => {
  const base: AutoWarmInput = {
    inputReady: true,
    bluetoothReady: true,
    expectedMotionName: 'KELMO-3x3',
    hardwareRefreshing: false,
    motionConnected: false,
    motionConnecting: false,
    nowMs: 100_000,
    lastAttempt: null,
  };
  it.each([
    ['no attempt yet', {}, true],
    ['input missing', { inputReady: false }, false],
    ['Bluetooth missing', { bluetoothReady: false }, false],
    ['no expected stage', { expectedMotionName: '' }, false],
    ['a scan is running', { hardwareRefreshing: true }, false],
    ['already connected', { motionConnected: true }, false],
    ['already connecting', { motionConnecting: true }, false],
    ['the same stage failed 10 s ago', { lastAttempt: { deviceName: 'KELMO-3x3', attemptedAtMs: 90_000 } }, false],
    ['the same stage failed 30 s ago', { lastAttempt: { deviceName: 'KELMO-3x3', attemptedAtMs: 70_000 } }, true],
    ['a different stage is tried at once', { lastAttempt: { deviceName: 'OTHER', attemptedAtMs: 99_999 } }, true],
    ['a given cooldown replaces 30 s', { cooldownMs: 5_000, lastAttempt: { deviceName: 'KELMO-3x3', attemptedAtMs: 95_000 } }, true],
  ] as [string, Partial<AutoWarmInput>, boolean][])('%s', (_what, over, expected) => {
    expect(shouldAutoWarmMotion({ ...base, ...over })).toBe(expected);
  });
});

describe('automatic reset', () => {
  const base: AutoResetInput = {
    motionConnected: true,
    runningMeasurement: false,
    inputReady: true,
    bluetoothReady: true,
    expectedMotionName: 'KELMO-3x3',
    motionDeviceName: 'KELMO-3x3',
  };
  it.each([
    ['the connected stage still matches', {}, false],
    ['not connected', { motionConnected: false, inputReady: false }, false],
    ['a batch owns the stage', { runningMeasurement: true, inputReady: false }, false],
    ['the array input is gone', { inputReady: false }, true],
    ['Bluetooth is gone', { bluetoothReady: false }, true],
    ['no stage expected', { expectedMotionName: '' }, true],
    ['another stage is expected', { expectedMotionName: 'KELMO-4x4' }, true],
    ['the status names no device', { motionDeviceName: null }, true],
  ] as [string, Partial<AutoResetInput>, boolean][])('%s', (_what, over, expected) => {
    expect(shouldAutoResetMotion({ ...base, ...over })).toBe(expected);
  });
});

describe('motion status order', () => {
  it.each([
    ['a late warm-up answer does not undo the connection event', { revision: 5, connected: true }, { revision: 4, connected: false }, true],
    ['a newer status replaces the older', { revision: 4, connected: false }, { revision: 5, connected: true }, true],
    ['the same revision is taken as it arrives', { revision: 5, connected: true }, { revision: 5, connected: false }, false],
    ['the first status is taken', null, { revision: 1, connected: true }, true],
  ] as [string, { revision: number; connected: boolean } | null, { revision: number; connected: boolean }, boolean][])(
    '%s',
    (_what, current, next, connected) => expect(newerMotionStatus(current, next).connected).toBe(connected),
  );
});
