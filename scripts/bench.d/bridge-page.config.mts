// Playwright configuration of the page-level bridge benchmark: one run, no retries, no report.
// A plain object, so that nothing here needs the front end's packages to resolve.
export default {
  testDir: '.',
  testMatch: 'bridge-page.bench.mts',
  workers: 1,
  retries: 0,
  timeout: 600_000,
  reporter: 'line',
};
