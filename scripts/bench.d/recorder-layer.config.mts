// Playwright configuration of the recorder layer benchmark: one run, no retries, no report.
// A plain object, so that nothing here needs the front end's packages to resolve.
export default {
  testDir: '.',
  testMatch: 'recorder-layer.bench.mts',
  workers: 1,
  retries: 0,
  timeout: 600_000,
  reporter: 'line',
};
