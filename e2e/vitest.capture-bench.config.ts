// The capture benchmark of the real application (bench/capture.page.ts), run by
// scripts/bench, never by the test layers: one file at a time, nothing else
// on the display.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/capture.page.ts'],
    setupFiles: ['./vitest.setup.ts'],
    environment: 'node',
    pool: 'forks',
    maxWorkers: 1,
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 90_000,
  },
});
