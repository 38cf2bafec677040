// The preview benchmarks in the running application (bench/preview): memory
// over many captures and the page's thread during captures, one file at a
// time, figures in bench/preview/*.json.
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    dir: resolve(__dirname, '..', 'bench', 'preview'),
    include: ['**/*.run.ts'],
    globals: true,
    setupFiles: ['./vitest.setup.ts'],
    environment: 'node',
    pool: 'forks',
    fileParallelism: false,
    testTimeout: 3_600_000,
    hookTimeout: 90_000,
  },
});
