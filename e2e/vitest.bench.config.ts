// The benchmarks in the running application (bench/queue, bench/preview): the same
// harness as the end-to-end tests, one run each, figures in their results JSON files.
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    dir: resolve(__dirname, '..', 'bench'),
    include: ['**/*.run.ts'],
    globals: true,
    setupFiles: ['./vitest.setup.ts'],
    environment: 'node',
    pool: 'forks',
    testTimeout: 300_000,
    hookTimeout: 90_000,
  },
});
