// The secrets of the session (token, user record, refresh token, trusted-until time) live in the native
// protected store: a persistent part ("local") and a part that lives until the application exits
// ("session"). Outside the desktop shell there is no native side, so the secrets live in page memory only.

import { invoke, isDesktopShell } from '../native/bridge';
import { protectedKeys, type KeyValueStorage, type ProtectedKey } from '../storage/storageKeys';

export type StorePart = 'local' | 'session';

export interface ProtectedStore {
  get(part: StorePart, key: ProtectedKey): Promise<string | null>;
  set(part: StorePart, key: ProtectedKey, value: string): Promise<void>;
  remove(part: StorePart, key: ProtectedKey): Promise<void>;
}

export function nativeProtectedStore(): ProtectedStore {
  return {
    get: (part, key) => invoke<string | null>('protected_store_get', { request: { part, key } }),
    set: async (part, key, value) => {
      await invoke('protected_store_set', { request: { part, key, value } });
    },
    remove: async (part, key) => {
      await invoke('protected_store_remove', { request: { part, key } });
    },
  };
}

export function memoryProtectedStore(): ProtectedStore & { dump(): Record<string, string> } {
  const map = new Map<string, string>();
  const name = (part: StorePart, key: string) => `${part}:${key}`;
  return {
    get: async (part, key) => map.get(name(part, key)) ?? null,
    set: async (part, key, value) => void map.set(name(part, key), value),
    remove: async (part, key) => void map.delete(name(part, key)),
    dump: () => Object.fromEntries(map),
  };
}

let shared: ProtectedStore | null = null;

export function protectedStore(): ProtectedStore {
  if (!shared) shared = isDesktopShell() ? nativeProtectedStore() : memoryProtectedStore();
  return shared;
}

// Moves secrets that an earlier installation left in web storage into the protected store. A value already
// held by the store wins; the web-storage copies are removed either way.
export async function migrateSecrets(
  store: ProtectedStore,
  local: KeyValueStorage | null,
  session: KeyValueStorage | null,
): Promise<void> {
  const sources: Array<[StorePart, KeyValueStorage | null]> = [
    ['local', local],
    ['session', session],
  ];
  for (const [part, storage] of sources) {
    if (!storage) continue;
    for (const key of protectedKeys) {
      const value = storage.getItem(key);
      if (value === null) continue;
      const target: StorePart = key === protectedKeys[2] || key === protectedKeys[3] ? 'local' : part;
      if ((await store.get(target, key)) === null) await store.set(target, key, value);
      storage.removeItem(key);
    }
  }
}
