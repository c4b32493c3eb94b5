// The base address of every cloud call: the service address, or an accepted override from web storage.

import { isDesktopShell } from '../native/bridge';
import { runServiceAddress } from '../native/cloudProxy';
import { localStore, storageKeys, type KeyValueStorage } from '../storage/storageKeys';

// The default address of the cloud service (https, no path); the host is the native build's setting.
declare const __KELMO_SERVICE_HOST__: string;
export const serviceAddress = `https://${__KELMO_SERVICE_HOST__}`;

// The address this run of the desktop names (KELMO_SERVICE_URL, e.g. the local service), once asked for.
let runAddress: string | null = null;
let asked: Promise<void> | null = null;

// Asks the desktop once; outside it, or when it names none, the default stays. The page paints without
// waiting for the answer: every cloud call waits for it instead (`knownApiBaseUrl`).
export function loadRunServiceAddress(): Promise<void> {
  asked ??= (async () => {
    if (!isDesktopShell()) return;
    try {
      const named = await runServiceAddress();
      runAddress = typeof named === 'string' && named ? named : null;
    } catch {
      runAddress = null;
    }
  })();
  return asked;
}

export function currentServiceAddress(): string {
  return runAddress ?? serviceAddress;
}

// The accepted override, or null when the stored text must be dropped.
export function acceptedOverride(stored: string, service: string): string | null {
  let url: URL;
  try {
    url = new URL(stored);
  } catch {
    return null;
  }
  const local = ['localhost', '127.0.0.1', '[::1]'].includes(url.hostname);
  if (url.protocol === 'https:' && url.hostname === new URL(service).hostname) return stored;
  if ((url.protocol === 'http:' || url.protocol === 'https:') && local) return stored;
  return null;
}

export function resolveBaseUrl(storage: KeyValueStorage | null, service: string = currentServiceAddress()): string {
  if (!storage) return service;
  const raw = storage.getItem(storageKeys.apiBaseUrl);
  const trimmed = (raw ?? '').trim().replace(/\/+$/, '');
  if (!trimmed) return service;
  const accepted = acceptedOverride(trimmed, service);
  if (accepted === null) {
    storage.removeItem(storageKeys.apiBaseUrl);
    return service;
  }
  return accepted;
}

export function apiBaseUrl(): string {
  return resolveBaseUrl(localStore());
}

// The base address of a cloud call, once the desktop has said which service this run uses.
export async function knownApiBaseUrl(): Promise<string> {
  await loadRunServiceAddress();
  return apiBaseUrl();
}
