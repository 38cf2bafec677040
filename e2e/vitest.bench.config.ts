// Window benchmarks (scripts/bench): the real application and a bare web
// view window on a private display, one file at a time so that no two
// measurements share the machine.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    setupFiles: ['./vitest.setup.ts'],
    environment: 'node',
    pool: 'forks',
    maxWorkers: 1,
    fileParallelism: false,
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
  },
});
