import { defineConfig } from '@playwright/test';
import { chromiumLaunchOptions } from './e2e/browser/chromium';

// Browser tests run the built front end (../dist) in Debian's Chromium; host tests drive the
// real desktop window and bring their own fixtures (e2e/host). The machine is shared, so two
// workers at most. TOLMI_PREVIEW_PORT moves the preview server off its usual port, so a second
// checkout can run its suite while another one's server is up.
const previewPort = Number(process.env.TOLMI_PREVIEW_PORT ?? 4173);
const previewUrl = `http://127.0.0.1:${previewPort}`;

export default defineConfig({
  testDir: './e2e',
  timeout: 60_000,
  fullyParallel: true,
  workers: 2,
  // One retry on CI: a test that passes only on its retry is still reported as flaky.
  retries: process.env.CI ? 1 : 0,
  reporter: 'list',
  projects: [
    {
      name: 'browser',
      testDir: './e2e/browser',
      use: {
        baseURL: previewUrl,
        browserName: 'chromium',
        launchOptions: chromiumLaunchOptions(),
      },
    },
    {
      name: 'host',
      testDir: './e2e/host',
      workers: 1,
    },
  ],
  webServer: {
    command: `npx vite build && npx vite preview --port ${previewPort}`,
    url: previewUrl,
    reuseExistingServer: !process.env.CI,
    timeout: 120_000,
  },
});
