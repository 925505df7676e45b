// Playwright configuration of the large-answer memory benchmark: one run, no retries, no report.
// A plain object, so that nothing here needs the front end's packages to resolve.
export default {
  testDir: '.',
  testMatch: 'sql-answers.bench.mts',
  workers: 1,
  retries: 0,
  timeout: 600_000,
  reporter: 'line',
};
