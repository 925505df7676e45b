import { PROVIDER_HOSTS, type ProviderStandIn } from './server';

/**
 * The stand-in's address for a request sent to one of the catalogue's provider hosts, or null when
 * the request goes elsewhere. `https://api.openai.com/v1/x?y` becomes `<stand-in>/openai/v1/x?y`.
 */
export function standInAddress(standIn: ProviderStandIn, address: string): string | null {
  const url = new URL(address);
  const provider = PROVIDER_HOSTS[url.host];
  if (!provider) return null;
  return `${standIn.url}/${provider}${url.pathname}${url.search}`;
}

/** A `fetch` that sends the catalogue hosts' requests to the stand-in and every other one on. */
export function fetchThroughStandIn(
  standIn: ProviderStandIn,
  next: typeof fetch = fetch,
): typeof fetch {
  return (input, init) => {
    const request = input instanceof Request ? input : null;
    const address = request ? request.url : input.toString();
    const routed = standInAddress(standIn, address);
    if (routed === null) return next(input, init);
    return next(request ? new Request(routed, request) : routed, init);
  };
}
