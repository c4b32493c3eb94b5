// What the last informative response said about compatibility, and who is told when that changes.

export interface CompatibilityDiagnostics {
  requestId?: string;
  apiVersion?: string;
  serverVersion?: string;
  minimumSupportedVersion?: string;
  latestVersion?: string;
  warning?: string;
  observedAt: string;
  path: string;
}

type HeaderLookup = (name: string) => string | undefined;
type CompatibilityListener = (record: CompatibilityDiagnostics) => void;

let latest: CompatibilityDiagnostics | null = null;
const listeners = new Set<CompatibilityListener>();

export function latestCompatibility(): CompatibilityDiagnostics | null {
  return latest;
}

export function subscribeCompatibility(listener: CompatibilityListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function pairLookup(pairs: ReadonlyArray<[string, string]>): HeaderLookup {
  return (name) => pairs.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
}

// Builds the record a response gives, or null when it carries nothing informative.
export function compatibilityFrom(lookup: HeaderLookup, path: string, now: Date): CompatibilityDiagnostics | null {
  const record: CompatibilityDiagnostics = {
    requestId: lookup('X-Kelmo-Request-Id'),
    apiVersion: lookup('X-Kelmo-Api-Version'),
    serverVersion: lookup('X-Kelmo-Server-Version'),
    minimumSupportedVersion: lookup('X-Kelmo-Minimum-Supported-Version'),
    latestVersion: lookup('X-Kelmo-Latest-Version'),
    warning: lookup('X-Kelmo-Compatibility-Warning'),
    observedAt: now.toISOString(),
    path,
  };
  const informative = [record.requestId, record.apiVersion, record.serverVersion, record.warning].some(
    (v) => v !== undefined,
  );
  return informative ? record : null;
}

export function recordCompatibility(lookup: HeaderLookup, path: string): void {
  const record = compatibilityFrom(lookup, path, new Date());
  if (!record) return;
  latest = record;
  for (const listener of [...listeners]) listener(record);
}
