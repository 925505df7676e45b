import type { BrowserContext, Page } from '@playwright/test';
import { PROVIDER_HOSTS, type ProviderStandIn } from './server';
import { standInAddress } from './routing';

/**
 * Routes the page's requests to the catalogue's provider hosts to the stand-in. The page still
 * sends them to the real addresses, so what a plain browser does (CORS included) is unchanged;
 * Playwright answers the preflight of a routed request itself. A body that the browser keeps as a
 * file (a picked file, a recorder's blob) reaches the route empty: use `sendProvidersToStandIn`
 * for those.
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

/**
 * Points the page's own `fetch` at the stand-in for requests to the catalogue's hosts, before any
 * of the page's scripts run. For bodies Playwright's routing cannot carry (see above): the request
 * is still the browser's own, with its multipart encoder and its CORS rules, sent to the stand-in's
 * loopback address.
 */
export async function sendProvidersToStandIn(
  target: Page | BrowserContext,
  standIn: ProviderStandIn,
) {
  await target.addInitScript(
    ({ hosts, origin }) => {
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const url = new URL(input instanceof Request ? input.url : String(input), location.href);
        const provider = hosts[url.host];
        if (!provider || input instanceof Request) return send(input, init);
        return send(`${origin}/${provider}${url.pathname}${url.search}`, init);
      };
    },
    { hosts: PROVIDER_HOSTS, origin: standIn.url },
  );
}
