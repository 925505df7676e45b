import type { Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import { rolldown } from 'rolldown';

let bundle: Promise<string> | undefined;

function bundleHarness(): Promise<string> {
  bundle ??= (async () => {
    const input = fileURLToPath(new URL('./entry.tsx', import.meta.url));
    const build = await rolldown({ input, platform: 'browser', logLevel: 'silent' });
    const { output } = await build.generate({ format: 'iife' });
    return output[0].code;
  })();
  return bundle;
}

/**
 * Opens the built page on a path that shows no screen and adds the harness to it, so the page's
 * own style sheet applies to what the harness renders.
 */
export async function openLibraryHarness(page: Page): Promise<void> {
  await page.goto('/nowhere');
  await page.addScriptTag({ content: await bundleHarness() });
}

/** The built modules that only the host may fetch; a plain browser must request none of them. */
export const HOST_ONLY_CHUNK =
  /\/assets\/(database|audio-storage|core|path|fs|sql|dialog|secrets)-[\w-]+\.js$/;

/** Collects the page's requests for host-only modules from now on. */
export function watchHostOnlyRequests(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (request) => {
    if (HOST_ONLY_CHUNK.test(request.url())) seen.push(request.url());
  });
  return seen;
}
