import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build settings come from the native build (KELMO_SERVICE_HOST, KELMO_VERSION, KELMO_BUILD_STRING,
// KELMO_APPLICATION_ID, passed by CMake through tools/build-web). A build or test run by hand reads the same
// values where CMake keeps them, the project's VERSION and the cache defaults in the top-level CMakeLists.txt,
// so the version is written down once.
declare const process: { env: Record<string, string | undefined> };
// Node's type declarations are not installed: the one call made here is typed here.
const nodeFs = 'node:fs';
const { readFileSync } = (await import(nodeFs)) as { readFileSync(path: URL, encoding: 'utf8'): string };
const cmakeLists = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
function cmakeDefault(pattern: RegExp, what: string): string {
  const found = pattern.exec(cmakeLists);
  if (!found) throw new Error(`CMakeLists.txt does not declare ${what}`);
  return found[1];
}
const serviceHost =
  process.env.KELMO_SERVICE_HOST || cmakeDefault(/set\(KELMO_SERVICE_HOST "([^"]*)"/, 'KELMO_SERVICE_HOST');
if (!/^[a-z0-9.-]+$/.test(serviceHost)) throw new Error(`KELMO_SERVICE_HOST is not a host name: ${serviceHost}`);
const version = process.env.KELMO_VERSION || cmakeDefault(/project\(kelmo VERSION ([0-9.]+)/, 'the VERSION');
const buildString =
  process.env.KELMO_BUILD_STRING ||
  `${version}+${cmakeDefault(/set\(KELMO_BUILD_METADATA "([^"]*)"/, 'KELMO_BUILD_METADATA')}`;
const applicationId =
  process.env.KELMO_APPLICATION_ID || cmakeDefault(/set\(KELMO_APPLICATION_ID "([^"]*)"/, 'KELMO_APPLICATION_ID');

// Vitest's reporter groups a failed test's attempts with Map.groupBy, which Node has only from version 21 on:
// on an older Node a failing test crashes the report and its message is never shown.
const mapWithGroupBy = Map as unknown as {
  groupBy?: <T, K>(items: Iterable<T>, key: (item: T, index: number) => K) => Map<K, T[]>;
};
mapWithGroupBy.groupBy ??= <T, K>(items: Iterable<T>, key: (item: T, index: number) => K) => {
  const groups = new Map<K, T[]>();
  let index = 0;
  for (const item of items) {
    const k = key(item, index++);
    const group = groups.get(k);
    if (group) group.push(item);
    else groups.set(k, [item]);
  }
  return groups;
};

// The native build embeds what `vite build` writes, file by file, from the manifest.
export default defineConfig({
  plugins: [react()],
  define: {
    __KELMO_SERVICE_HOST__: JSON.stringify(serviceHost),
    __KELMO_VERSION__: JSON.stringify(version),
    __KELMO_BUILD_STRING__: JSON.stringify(buildString),
    __KELMO_APPLICATION_ID__: JSON.stringify(applicationId),
  },
  // jsPDF's optional HTML renderer would bring a second html2canvas into the embedded files; the figure
  // export draws with html2canvas-pro and never calls it, so one copy serves both.
  resolve: { alias: { html2canvas: 'html2canvas-pro' } },
  base: '/',
  build: {
    manifest: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['src/**/*.test.ts', 'e2e/fake-cloud/*.test.mjs'],
    // A test's own time is no verdict: the tests run beside other work, where importing a module or a case
    // that takes 50 ms on a quiet machine can take seconds. Their timers are fake; these bounds only end a
    // test that hangs.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
