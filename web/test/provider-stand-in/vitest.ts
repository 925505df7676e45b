import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { fetchThroughStandIn } from './routing';
import { startProviderStandIn, type ProviderStandIn, type StandInOptions } from './server';

/**
 * One stand-in for the file's tests: started before them, stopped after them, reset (default
 * fixtures, empty log) before each test, with the global `fetch` sending the catalogue hosts'
 * requests to it. Use in a file that runs in the node environment (`@vitest-environment node`):
 * jsdom's FormData and Blob cannot travel through Node's fetch.
 */
export function withProviderStandIn(options: StandInOptions = {}): () => ProviderStandIn {
  let standIn: ProviderStandIn | undefined;
  beforeAll(async () => {
    standIn = await startProviderStandIn(options);
  });
  afterAll(async () => {
    await standIn?.stop();
  });
  beforeEach(() => {
    if (!standIn) throw new Error('the provider stand-in did not start');
    standIn.reset();
    vi.stubGlobal('fetch', fetchThroughStandIn(standIn, globalThis.fetch));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });
  return () => {
    if (!standIn) throw new Error('the provider stand-in did not start');
    return standIn;
  };
}
