import { localStore } from '../storage/storageKeys';
import { protectedStore } from './protectedStore';
import type { SessionDeps } from './session';

export function sessionDeps(): SessionDeps {
  return { store: protectedStore(), local: localStore() };
}

// The page's session storage, or null where it refuses access.
export function pageSessionStorage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}
