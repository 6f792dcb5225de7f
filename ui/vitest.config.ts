import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx', 'tests/unit/**/*.test.mjs'],
    environment: 'node',
    // A bound, not a wait: on a loaded machine a test that renders a page can need far more than the 5 s default.
    testTimeout: 30_000,
  },
});
