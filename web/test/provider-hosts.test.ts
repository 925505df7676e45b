// @vitest-environment node
// The window lifts its CORS check only for the hosts it lists (host/src/platform/gtk), so an entry
// pointed at a provider host it does not list fails in the window alone. The stand-in routes every
// host a provider documents; the window's list must hold each of them.
import { readFileSync } from 'node:fs';
import { expect, test } from 'vitest';
import { PROVIDER_HOSTS } from './provider-stand-in';

const hooks = readFileSync(
  new URL('../../host/src/platform/gtk/BridgeHooks.cpp', import.meta.url),
  'utf8',
);

test("the window's cross-origin allowance lists every documented provider host", () => {
  const list = /provider_allow_list\[\] = \{([^}]*)\}/.exec(hooks)?.[1] ?? '';
  const allowed = [...list.matchAll(/"(https?):\/\/([^/"]+)\/\*"/g)].map(([, , host]) => host);
  const documented = Object.keys(PROVIDER_HOSTS).map((host) => host.replace(/:\d+$/, ''));
  expect([...new Set(allowed)].sort()).toEqual([...new Set([...documented, '127.0.0.1'])].sort());
});
