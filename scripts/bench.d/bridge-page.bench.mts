// Round trips of bridge requests from the real page, beside the bare transport in the same run:
// a message through the same script message handler that the host answers without running a
// command (it carries no run key), and a 5 MB POST to the byte endpoint that the host reads
// whole and then refuses the same way. Times are taken in the page with performance.now().
import { test } from '../../web/e2e/host/fixtures.ts';

test('bridge round trips from the page', async ({ app, hostEnv }) => {
  await app.waitFor(`return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`, [], 20_000);
  const outcome = await app.executeAsync<{ value?: Record<string, Stats>; error?: string }>(
    `const done = arguments[arguments.length - 1];
     const folder = arguments[0];
     (async () => {
       const host = window.__TOLMI_HOST__;
       const stats = (samples) => {
         const sorted = [...samples].sort((a, b) => a - b);
         const at = (q) => sorted[Math.floor(q * (sorted.length - 1))];
         return { p50: at(0.5), p95: at(0.95), n: sorted.length };
       };
       const time = async (run) => { const start = performance.now(); await run(); return performance.now() - start; };
       // The page's clock ticks in whole milliseconds: a small request is timed as the mean of
       // ten in a row, each awaited before the next.
       const timeTen = async (run) => { const start = performance.now(); for (let k = 0; k < 10; k++) await run(); return (performance.now() - start) / 10; };
       const handler = window.webkit.messageHandlers.tolmiBridge;
       const file = folder + '/bench.bin';
       await host.invoke('fs.mkdir', { path: folder, options: { recursive: true } });
       const body = new Uint8Array(5 * 1024 * 1024).map((_, i) => i & 255).buffer;

       const bare = [], exists = [], join = [];
       for (let i = 0; i < 200; i++) {
         bare.push(await timeTen(() => handler.postMessage(JSON.stringify({ command: 'fs.exists', args: { path: file } }))));
         exists.push(await timeTen(() => host.invoke('fs.exists', { path: file })));
         join.push(await timeTen(() => host.invoke('path.join', { paths: ['a', 'b'] })));
       }
       const bareBytes = [], write = [];
       for (let i = 0; i < 30; i++) {
         bareBytes.push(await time(() => fetch('tolmi://localhost/__bridge/fs.write_file', { method: 'POST', body }).catch(() => null)));
         write.push(await time(() => host.invokeBytes('fs.write_file', body, { 'X-Tolmi-Path': encodeURIComponent(file) })));
       }
       return { bare: stats(bare), exists: stats(exists), join: stats(join), bareBytes: stats(bareBytes), write: stats(write) };
     })().then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`,
    [hostEnv.appData],
  );
  if (outcome.error !== undefined) throw new Error(outcome.error);
  const r = outcome.value as Record<string, Stats>;
  type Stats = { p50: number; p95: number; n: number };
  const line = (label: string, s: Stats) =>
    `${label.padEnd(58)} p50 ${s.p50.toFixed(3).padStart(8)} ms   p95 ${s.p95.toFixed(3).padStart(8)} ms   (n = ${s.n})`;
  console.log(
    [
      'round trips from the page, one at a time (small requests: means of ten in a row):',
      line('bare message transport (same handler, no command run)', r.bare),
      line('fs.exists', r.exists),
      line('path.join (full dispatch, no file work)', r.join),
      line('bare byte transport (5 MB POST read whole, then refused)', r.bareBytes),
      line('fs.write_file of 5 MB', r.write),
    ].join('\n'),
  );
});
