import { defineConfig } from "vitest/config";

// Tests of the substitute service: each file spawns the built service
// (dist/main.js, made by `npm run build`) on a free port and talks real HTTP.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/globalSetup.ts"],
    testTimeout: 20000,
    hookTimeout: 20000,
  },
});
