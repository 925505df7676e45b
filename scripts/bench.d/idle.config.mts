// Playwright configuration of the CPU-at-rest benchmark: one run, no retries, no report.
// A plain object, so that nothing here needs the front end's packages to resolve.
export default {
  testDir: '.',
  testMatch: 'idle.bench.mts',
  workers: 1,
  retries: 0,
  timeout: 900_000,
  reporter: 'line',
};
