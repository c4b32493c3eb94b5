// The tab's activity log: newest first, bounded, with the native side's lines marked as such.

export const logLimit = 140;
export const nativeBlockLimit = 60;
export const bootLine = 'GUI booted. Waiting for Nuvo engine...';

export function addMessage(log: readonly string[], message: string, timeOfDay: string): string[] {
  return [`[${timeOfDay}] ${message}`, ...log].slice(0, logLimit);
}

// A run's or test's own lines as one block in their own order, a batch's saved files after them.
export function addNativeLines(log: readonly string[], lines: readonly string[], savedFiles: readonly string[] = []): string[] {
  const block = [...lines, ...savedFiles.map((path) => `saved ${path}`)].slice(-nativeBlockLimit).map((l) => `[NUVO] ${l}`);
  return [...block, ...log].slice(0, logLimit);
}
