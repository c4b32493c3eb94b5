import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The cloud service's host comes from the native build's setting (KELMO_SERVICE_HOST, passed by CMake through
// tools/build-web); a build run by hand gets the same default as the CMake cache variable.
declare const process: { env: Record<string, string | undefined> };
const serviceHost = process.env.KELMO_SERVICE_HOST || 'api.kelmo.example';
if (!/^[a-z0-9.-]+$/.test(serviceHost)) throw new Error(`KELMO_SERVICE_HOST is not a host name: ${serviceHost}`);

// The native build embeds what `vite build` writes, file by file, from the manifest.
export default defineConfig({
  plugins: [react()],
  define: { __KELMO_SERVICE_HOST__: JSON.stringify(serviceHost) },
  base: '/',
  build: {
    manifest: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['src/**/*.test.ts', 'e2e/fake-cloud/*.test.mjs'],
  },
});
