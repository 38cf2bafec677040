// The queue benchmark in the running application (bench/queue): the same
// harness as the end-to-end tests, one run, figures in bench/queue/results.json.
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    dir: resolve(__dirname, '..', 'bench', 'queue'),
    include: ['**/*.run.ts'],
    globals: true,
    setupFiles: ['./vitest.setup.ts'],
    environment: 'node',
    pool: 'forks',
    testTimeout: 300_000,
    hookTimeout: 90_000,
  },
});
