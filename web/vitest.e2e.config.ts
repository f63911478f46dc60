import { defineConfig } from 'vitest/config'

// End-to-end tests: Debian's Chromium driven by playwright-core against tessaloom-host and the
// fake Qzone service, both started per test from the CMake build folder.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 30000,
    hookTimeout: 30000,
    maxWorkers: 2,
    // A page answers within a second on a quiet machine; CI machines are slower and busier.
    expect: { poll: { timeout: 5000 } },
  },
})
