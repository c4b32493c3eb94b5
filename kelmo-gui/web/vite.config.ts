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
  },
});
