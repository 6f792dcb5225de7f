import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { generatedPublicFiles } from './scripts/vite-generated.mjs';

// The build output becomes the launcher's embedded resources (the CMake build passes its own --outDir).
// The development server runs on the port the development content security policy admits.
export default defineConfig({
  plugins: [react(), generatedPublicFiles()],
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Every font and picture stays a file of its own, never inlined into the bundle or the style sheet.
    assetsInlineLimit: 0,
    // The chunks are read from the executable, never over a network, where the default of 500 kB is meant: the skins
    // page loads three.js (about 650 kB) on its own when it opens. A chunk past 1 MiB is still said.
    chunkSizeWarningLimit: 1024,
  },
});
