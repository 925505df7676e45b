import type { LaunchOptions } from '@playwright/test';

/** Debian's Chromium: the browser tests never download one of their own. */
export const CHROMIUM_PATH = '/usr/bin/chromium';

const runsAsRoot = typeof process.getuid === 'function' && process.getuid() === 0;

/** Launch options shared by the configuration's browser and the per-test browsers. */
export function chromiumLaunchOptions(flags: readonly string[] = []): LaunchOptions {
  return {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [
      // Chromium refuses to start its sandbox as root.
      ...(runsAsRoot ? ['--no-sandbox'] : []),
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
      ...flags,
    ],
    // Headless audio is muted by default, which turns captured tab audio into silence.
    ignoreDefaultArgs: ['--mute-audio'],
  };
}
