import { defineConfig } from '@playwright/test';

// Browser tests run the built front end (../dist) in Debian's Chromium; host tests drive the
// real desktop window and bring their own fixtures (e2e/host).
export default defineConfig({
  testDir: './e2e',
  timeout: 60_000,
  fullyParallel: true,
  workers: process.env.CI ? 3 : 4,
  retries: 0,
  reporter: 'list',
  projects: [
    {
      name: 'browser',
      testDir: './e2e/browser',
      use: {
        baseURL: 'http://127.0.0.1:4173',
        browserName: 'chromium',
        launchOptions: {
          executablePath: '/usr/bin/chromium',
          args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
          ],
        },
      },
    },
    {
      name: 'host',
      testDir: './e2e/host',
      workers: 1,
    },
  ],
  webServer: {
    command: 'npx vite build && npx vite preview',
    url: 'http://127.0.0.1:4173',
    reuseExistingServer: !process.env.CI,
    timeout: 120_000,
  },
});
