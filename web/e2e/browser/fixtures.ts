import { test as base, chromium, type Browser, type BrowserContext } from '@playwright/test';
import { chromiumLaunchOptions } from './chromium';

export { expect } from '@playwright/test';

export interface BrowserFlagsOptions {
  /**
   * Extra Chromium command-line flags for this test. Launch options cannot change inside a
   * `describe`, so a test with flags gets a browser of its own: `test.use({ flags: [...] })`.
   * Without flags the worker's shared browser serves.
   */
  flags: string[];
}

interface LaunchedBrowser {
  flaggedBrowser: Browser | undefined;
}

/** Flags that feed Chromium's fake microphone from a WAV file (an absolute path). */
export function fakeMicrophoneFlags(wavPath: string, { loop = true } = {}): string[] {
  return [
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${wavPath}${loop ? '' : '%noloop'}`,
  ];
}

export const test = base.extend<BrowserFlagsOptions & LaunchedBrowser>({
  flags: [[], { option: true }],

  flaggedBrowser: async ({ flags }, provide) => {
    if (flags.length === 0) {
      await provide(undefined);
      return;
    }
    const browser = await chromium.launch(chromiumLaunchOptions(flags));
    await provide(browser);
    await browser.close();
  },

  context: async (
    {
      flaggedBrowser,
      browser,
      contextOptions,
      baseURL,
      colorScheme,
      permissions,
      viewport,
      locale,
      timezoneId,
      acceptDownloads,
    },
    provide,
  ) => {
    const owner = flaggedBrowser ?? browser;
    const context: BrowserContext = await owner.newContext({
      ...contextOptions,
      baseURL,
      colorScheme,
      permissions,
      viewport,
      locale,
      timezoneId,
      acceptDownloads,
    });
    await provide(context);
    await context.close();
  },
});
