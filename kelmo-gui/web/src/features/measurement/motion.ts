// When the tab opens or drops the Bluetooth motion stage by itself.

export interface WarmAttempt {
  deviceName: string;
  attemptedAtMs: number;
}

export interface AutoWarmInput {
  inputReady: boolean;
  bluetoothReady: boolean;
  expectedMotionName: string;
  hardwareRefreshing: boolean;
  motionConnected: boolean;
  motionConnecting: boolean;
  cooldownMs?: number;
  nowMs: number;
  lastAttempt: WarmAttempt | null;
}

export const warmCooldownMs = 30_000;

// A failed warm-up is not retried for the same stage on every snapshot: once per cooldown, at once for a
// different stage.
export function shouldAutoWarmMotion(i: AutoWarmInput): boolean {
  if (!i.inputReady || !i.bluetoothReady || i.expectedMotionName === '' || i.hardwareRefreshing) return false;
  if (i.motionConnected || i.motionConnecting) return false;
  const cooldown = i.cooldownMs ?? warmCooldownMs;
  if (!i.lastAttempt || i.lastAttempt.deviceName !== i.expectedMotionName) return true;
  return i.nowMs - i.lastAttempt.attemptedAtMs >= cooldown;
}

export interface AutoResetInput {
  motionConnected: boolean;
  runningMeasurement: boolean;
  inputReady: boolean;
  bluetoothReady: boolean;
  expectedMotionName: string;
  motionDeviceName: string | null | undefined;
}

// A connected stage that no longer matches the hardware (array gone, Bluetooth gone, another stage
// expected) is dropped so the next batch opens the right one; never during a batch, which owns the stage.
export function shouldAutoResetMotion(i: AutoResetInput): boolean {
  if (!i.motionConnected || i.runningMeasurement) return false;
  if (!i.inputReady || !i.bluetoothReady || i.expectedMotionName === '') return true;
  return i.motionDeviceName !== i.expectedMotionName;
}

// The warm-up's answer ("connecting") can arrive after the event that reports the finished connection; the
// manager counts every change in `revision`, so an older status never replaces a newer one.
export function newerMotionStatus<T extends { revision: number }>(current: T | null, next: T): T {
  return current && current.revision > next.revision ? current : next;
}
