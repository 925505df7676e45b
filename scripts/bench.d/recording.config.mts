// Playwright configuration of the recording benchmark: one run, no retries, no report.
// A plain object, so that nothing here needs the front end's packages to resolve.
export default {
  testDir: '.',
  testMatch: 'recording.bench.mts',
  workers: 1,
  retries: 0,
  timeout: 1_200_000,
  reporter: 'line',
};
