// Screen tests: the built interface in Debian's Chromium through playwright-core,
// against the substitute service.
import { defineConfig } from 'vitest/config';
import { buildSettings } from './buildSettings';

export default defineConfig({
  define: buildSettings,
  test: {
    include: ['tests/screens/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
