import type { DeviceIdentity } from '../cloud/auth';
import { storageKeys, type KeyValueStorage } from '../storage/storageKeys';

// A random id made once and kept in web storage; without storage one fixed id.
export function deviceId(local: KeyValueStorage | null, cryptoApi: Pick<Crypto, 'randomUUID'> | undefined): string {
  if (!local) return 'kelmo-desktop-browser';
  const stored = local.getItem(storageKeys.deviceId);
  if (stored) return stored;
  const made =
    cryptoApi && typeof cryptoApi.randomUUID === 'function'
      ? cryptoApi.randomUUID()
      : `kelmo-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  local.setItem(storageKeys.deviceId, made);
  return made;
}

export function deviceName(userAgent: string): string {
  return userAgent.includes('Windows') ? 'KELMO Windows desktop' : 'KELMO desktop';
}

// This device as the desktop sign-in and refresh name it.
export function deviceIdentity(local: KeyValueStorage | null): DeviceIdentity {
  return {
    deviceId: deviceId(local, typeof crypto !== 'undefined' ? crypto : undefined),
    deviceName: deviceName(typeof navigator !== 'undefined' ? navigator.userAgent : ''),
  };
}
