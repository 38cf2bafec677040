// Interface logic and wire tests: Node, no DOM; the service tests start their
// own substitute service (tests/support).
import { defineConfig } from 'vitest/config';
import { buildSettings } from './buildSettings';

export default defineConfig({
  define: buildSettings,
  test: {
    include: ['tests/**/*.test.ts'],
    exclude: ['tests/screens/**'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
