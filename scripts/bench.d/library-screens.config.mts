// Playwright configuration of the library screens' benchmark: one run, no retries, no report.
// A plain object, so that nothing here needs the front end's packages to resolve.
export default {
  testDir: '.',
  testMatch: 'library-screens.bench.mts',
  workers: 1,
  retries: 0,
  timeout: 2_400_000,
  reporter: 'line',
};
