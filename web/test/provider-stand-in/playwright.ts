import type { BrowserContext, Page } from '@playwright/test';
import { PROVIDER_HOSTS, type ProviderStandIn } from './server';
import { standInAddress } from './routing';

/**
 * Routes the page's requests to the catalogue's provider hosts to the stand-in. The page still
 * sends them to the real addresses, so what a plain browser does (CORS included) is unchanged;
 * Playwright answers the preflight of a routed request itself.
 */
export async function routeProvidersToStandIn(
  target: Page | BrowserContext,
  standIn: ProviderStandIn,
) {
  for (const host of Object.keys(PROVIDER_HOSTS)) {
    const scheme = host === 'localhost:8000' ? 'http' : 'https';
    await target.route(`${scheme}://${host}/**`, async (route) => {
      const address = standInAddress(standIn, route.request().url());
      if (address === null) return route.continue();
      const response = await route.fetch({ url: address });
      await route.fulfill({ response });
    });
  }
}
