import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The native build embeds what `vite build` writes, file by file, from the manifest.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    manifest: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
});
