// The recorder layer's road from the real page: a 30-minute recording at 48 kHz mono, sent as the
// layer sends it (a new 200 ms Float32 batch each time, one byte request after the other) but as
// fast as the host answers, then finished into one WebM file. Between stretches of the feed the
// resident memory of the host process and of the web process that runs the page is read from /proc.
import { readFileSync, readdirSync } from 'node:fs';
import { test } from '../../web/e2e/host/fixtures.ts';

function processesOf(home: string): Map<string, number> {
  const found = new Map<string, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      found.set(readFileSync(`/proc/${entry}/comm`, 'utf8').trim(), Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

function residentMiB(pid: number | undefined): number {
  if (!pid) return NaN;
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:')) ?? '';
  return Number(line.replace(/\D+/g, '')) / 1024;
}

test('a 30-minute recording through the recorder layer road', async ({ app, hostEnv }) => {
  await app.waitFor(`return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`, [], 20_000);
  const pids = processesOf(hostEnv.home);
  const hostPid = pids.get('tolmi_automatio');
  const webPid = pids.get('WebKitWebProces');
  const session = await app.executeAsync<string>(
    `const done = arguments[arguments.length - 1];
     window.__TOLMI_HOST__.invoke('media.open', { rate: 48000, channels: 1, sampleFormat: 'f32le' })
       .then((opened) => done(opened.session), (error) => done('error: ' + error.message));`,
  );
  if (session.startsWith('error')) throw new Error(session);

  const minutes = 30;
  const stretchMinutes = 2.5;
  const memory: string[] = [];
  const sample = (label: string) =>
    memory.push(`${label.padStart(8)}  host ${residentMiB(hostPid).toFixed(1).padStart(7)} MiB   web process ${residentMiB(webPid).toFixed(1).padStart(7)} MiB`);
  sample('start');
  const started = Date.now();
  for (let stretch = 0; stretch < minutes / stretchMinutes; stretch++) {
    const outcome = await app.executeAsync<string>(
      `const [session, batches, first] = arguments;
       const done = arguments[arguments.length - 1];
       (async () => {
         const host = window.__TOLMI_HOST__;
         const args = { 'X-Tolmi-Args': encodeURIComponent(JSON.stringify({ session })) };
         let phase = window.__benchPhase ?? 0;
         for (let b = 0; b < batches; b++) {
           const batch = new Float32Array(9600);
           const hz = 180 + 60 * Math.sin((first + b) * 0.05);
           for (let i = 0; i < batch.length; i++) {
             phase += (2 * Math.PI * hz) / 48000;
             batch[i] = 0.3 * Math.sin(phase) + 0.05 * (Math.random() - 0.5);
           }
           await host.invokeBytes('media.append', batch.buffer, args);
         }
         window.__benchPhase = phase;
         return 'ok';
       })().then(done, (error) => done('error: ' + error.message));`,
      [session, stretchMinutes * 60 * 5, stretch * stretchMinutes * 60 * 5],
    );
    if (outcome !== 'ok') throw new Error(outcome);
    if ((stretch + 1) % 2 === 0) sample(`${(stretch + 1) * stretchMinutes} min`);
  }
  const fed = (Date.now() - started) / 1000;
  const size = await app.executeAsync<number | string>(
    `const done = arguments[arguments.length - 1];
     window.__TOLMI_HOST__.invokeBytes('media.finish', new ArrayBuffer(0),
       { 'X-Tolmi-Args': encodeURIComponent(JSON.stringify({ session: arguments[0] })) })
       .then((bytes) => done(bytes.byteLength), (error) => done('error: ' + error.message));`,
    [session],
  );
  if (typeof size === 'string') throw new Error(size);
  const total = (Date.now() - started) / 1000;
  sample('finished');
  console.log(
    [
      `the page's road, ${minutes} min at 48 kHz mono in 200 ms batches, one byte request at a time:`,
      ...memory,
      `  fed in ${fed.toFixed(1)} s, finished after ${total.toFixed(1)} s: ${((minutes * 60) / total).toFixed(0)} x real time; file ${(size / 1048576).toFixed(2)} MiB`,
    ].join('\n'),
  );
});
