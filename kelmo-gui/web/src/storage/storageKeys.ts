// Every key the interface keeps in the web view's storage, and the secrets that live in the protected store.

export const storageKeys = {
  apiBaseUrl: 'kelmo_api_base_url',
  deviceId: 'kelmo_desktop_device_id',
  refreshToken: 'kelmo_desktop_refresh_token',
  trustedUntil: 'kelmo_desktop_trusted_until',
  token: 'kelmo_beta_web_token',
  user: 'kelmo_beta_web_user',
  authStorage: 'kelmo_beta_web_auth_storage',
  theme: 'kelmo_beta_web_theme',
  computeTrackingPrefix: 'kelmo_beta_web_compute_tracking',
  frequencyRangesPrefix: 'kelmo_beta_web_frequency_ranges',
  forcedUpdatePolicy: 'kelmo_desktop_forced_update_policy',
  legacyPoolPaths: 'kelmo_desktop_measurement_pool_paths',
  measurementOptions: 'kelmo_desktop_measurement_options_v1',
  viewZoom: 'kelmo_view_zoom',
  viewTextScale: 'kelmo_view_text_scale',
  viewInspection: 'kelmo_view_measurement_inspection',
  autoAnalysis: 'kelmo_auto_analysis_after_measurement',
  autoAnalysisProjectId: 'kelmo_auto_analysis_project_id',
  sidebarExpansion: 'kelmo.sidebarExpansion.v1',
  sidebarWidth: 'kelmo.sidebarWidthPx',
  analysisBubblePosition: 'kelmo.analysisBubblePosition',
  compareDockPosition: 'kelmo.compareSelectionDockPosition',
} as const;

// Keys whose values are secrets: held in the protected store, never in web storage.
export const protectedKeys = [
  storageKeys.token,
  storageKeys.user,
  storageKeys.refreshToken,
  storageKeys.trustedUntil,
] as const;
export type ProtectedKey = (typeof protectedKeys)[number];

// The subset of the Web Storage interface the interface uses, so tests can pass a plain fake.
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// The page's local storage, or null where there is none (or it refuses access).
export function localStore(): KeyValueStorage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { dump(): Record<string, string> } {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key) => (map.has(key) ? map.get(key)! : null),
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
    dump: () => Object.fromEntries(map),
  };
}
