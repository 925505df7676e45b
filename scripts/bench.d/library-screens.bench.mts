// History and Transcriptions over a large library in the real window. tolmi.db is filled through
// the running app's own connection with 10,000 recordings and 1,000 transcripts of 100 segments each; then each
// screen is opened from Home through the sidebar, and the time runs from the click to the first
// animation frame after the whole list is in the page (History: every row; Transcriptions: every
// transcript's header). WebKit gives the page no figure of its script heap, so memory is the
// web process's resident and proportional set size, read from /proc before and after.
import { readdirSync, readFileSync } from 'node:fs';
import { test } from '../../web/e2e/host/fixtures.ts';

const RUNS = Number(process.env.LIBRARY_SCREENS_RUNS ?? 3);

const SEED = [
  `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
   INSERT INTO recordings (id, name, created_at, duration, status, source, language, audio_path, file_size)
   SELECT 'rec-' || i, 'Recording ' || i, datetime('now', '-' || i || ' minutes'), i % 3600, 'completed',
          CASE i % 3 WHEN 0 THEN 'upload' WHEN 1 THEN 'microphone' ELSE 'both' END, 'en',
          'recordings/rec-' || i || '.webm', 4096
     FROM n`,
  `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
   INSERT INTO transcriptions (id, recording_id, full_text, language, duration, created_at)
   SELECT 'tr-' || i, 'rec-' || i,
          replace(hex(zeroblob(100)), '00', 'The team went through the numbers for the quarter. '),
          'en', 300.5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes')
     FROM n`,
  `WITH RECURSIVE t(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM t WHERE i < 1000),
                  s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j < 99)
   INSERT INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)
   SELECT 'seg-' || i || '-' || j, 'tr-' || i, 'Speaker ' || (j % 2 + 1),
          'The team went through the numbers for the quarter.', j * 3.0, j * 3.0 + 2.5, j
     FROM t, s`,
];

/** Resident and proportional set size (KiB) of the web processes on this test's display. */
function webProcessMemory(display: string): { rss: number; pss: number } {
  let rss = 0;
  let pss = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!environ.includes(`DISPLAY=${display}`)) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // A process that ended meanwhile, or one of another user.
    }
  }
  return { rss, pss };
}

// Runs in the page: from Home, click the sidebar entry and wait for the list to be complete.
const OPEN_SCREEN = `
  const [href, selector, count, done] = arguments;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  (async () => {
    document.querySelector('aside a[href="/"]').click();
    while (!document.querySelector('main h1') || document.querySelector('main h1').textContent !== 'Welcome back') await frame();
    await frame();
    const started = performance.now();
    document.querySelector('aside a[href="' + href + '"]').click();
    while (document.querySelectorAll(selector).length < count) await frame();
    await frame();
    return performance.now() - started;
  })().then((ms) => done({ ms }), (error) => done({ error: String(error && error.message || error) }));
`;

test('library screens over 10,000 recordings and 1,000 transcripts', async ({ app, display }) => {
  await app.command('POST', '/timeouts', { script: 600_000 });
  await app.waitFor(
    `return !!window.__TOLMI_HOST__ && document.querySelector('main h1')?.textContent === 'Welcome back'`,
    [],
    20_000,
  );
  // Once the provider's first load has run the schema statements, the rows go in through the
  // app's own connection.
  const seeded = await app.executeAsync<{ error?: string }>(
    `const [statements, done] = arguments;
     const sql = (command, query) =>
       window.__TOLMI_HOST__.invoke(command, { db: 'sqlite:tolmi.db', query, values: [] });
     (async () => {
       for (const deadline = Date.now() + 20000; ; ) {
         const found = await sql('sql.select', "SELECT count(*) AS n FROM sqlite_master WHERE name = 'segments'").catch(() => []);
         if (found[0]?.n === 1) break;
         if (Date.now() > deadline) throw new Error('the app made no library tables');
         await new Promise((resolve) => setTimeout(resolve, 100));
       }
       for (const statement of statements) await sql('sql.execute', statement);
     })().then(() => done({}), (error) => done({ error: String(error && error.message || error) }));`,
    [SEED],
  );
  if (seeded.error !== undefined) throw new Error(seeded.error);
  const before = webProcessMemory(display);

  const open = async (href: string, selector: string, count: number) => {
    const outcome = await app.executeAsync<{ ms?: number; error?: string }>(OPEN_SCREEN, [href, selector, count]);
    if (outcome.error !== undefined) throw new Error(outcome.error);
    return outcome.ms as number;
  };
  const history: number[] = [];
  const transcriptions: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    history.push(await open('/history', 'main .card', 10_000));
    transcriptions.push(await open('/transcriptions', 'main button[aria-expanded]', 1_000));
  }
  // Each screen once more, read after the collector had time to catch up.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 3000));
  await open('/history', 'main .card', 10_000);
  await settle();
  const onHistory = webProcessMemory(display);
  await open('/transcriptions', 'main button[aria-expanded]', 1_000);
  await settle();
  const after = webProcessMemory(display);

  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const list = (values: number[]) => values.map((v) => v.toFixed(0)).join(', ');
  const mib = (kib: number) => (kib / 1024).toFixed(0);
  console.log(
    [
      `navigation to a rendered list, median of ${RUNS} (runs in ms):`,
      `  History, 10000 recordings                      ${median(history).toFixed(0).padStart(6)} ms   (${list(history)})`,
      `  Transcriptions, 1000 transcripts x 100 segments ${median(transcriptions).toFixed(0).padStart(6)} ms   (${list(transcriptions)})`,
      `web process memory (resident / proportional): on Home before ${mib(before.rss)} / ${mib(before.pss)} MiB, ` +
        `then on History ${mib(onHistory.rss)} / ${mib(onHistory.pss)} MiB, ` +
        `then on Transcriptions ${mib(after.rss)} / ${mib(after.pss)} MiB`,
    ].join('\n'),
  );
});
