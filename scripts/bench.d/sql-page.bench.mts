// Round trips of the SQL requests from the real page through the real bridge, beside a bare
// bridge round trip (path.join, which does no file work) in the same run; a transcript of
// 1,000 segments stored as the library stores it; the library's list query over 10,000 rows.
// Times are taken in the page with performance.now(), which the web view coarsens to whole
// milliseconds: the percentiles are in that grain, the means over all samples are finer.
import { test } from '../../web/e2e/host/fixtures.ts';

const PAGE = `
  const host = window.__TOLMI_HOST__;
  const db = 'sqlite:tolmi.db';
  const execute = (query, values = []) => host.invoke('sql.execute', { db, query, values });
  const select = (query, values = []) => host.invoke('sql.select', { db, query, values });
  const stats = (samples) => {
    const sorted = [...samples].sort((a, b) => a - b);
    const at = (q) => sorted[Math.floor(q * (sorted.length - 1))];
    const mean = sorted.reduce((sum, v) => sum + v, 0) / sorted.length;
    return { p50: at(0.5), p95: at(0.95), mean, n: sorted.length };
  };
  const time = async (run) => { const start = performance.now(); await run(); return performance.now() - start; };
`;

test('sql round trips from the page', async ({ app }) => {
  await app.waitFor(`return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`, [], 20_000);
  const outcome = await app.executeAsync<{ value?: Record<string, unknown>; error?: string }>(
    `const done = arguments[arguments.length - 1];
     (async () => { ${PAGE}
       await host.invoke('sql.load', { db });
       await execute("CREATE TABLE IF NOT EXISTS recordings (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), duration INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'recording', source TEXT NOT NULL DEFAULT 'microphone', language TEXT NOT NULL DEFAULT 'en', audio_path TEXT, file_size INTEGER DEFAULT 0, error_message TEXT)");
       await execute("CREATE TABLE IF NOT EXISTS transcriptions (id TEXT PRIMARY KEY, recording_id TEXT NOT NULL UNIQUE REFERENCES recordings(id) ON DELETE CASCADE, full_text TEXT NOT NULL, language TEXT NOT NULL, duration REAL NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')))");
       await execute("CREATE TABLE IF NOT EXISTS segments (id TEXT PRIMARY KEY, transcription_id TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE, speaker TEXT NOT NULL, text TEXT NOT NULL, start_time REAL NOT NULL, end_time REAL NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0)");
       await execute('CREATE INDEX IF NOT EXISTS idx_segments_transcription ON segments(transcription_id, sort_order)');
       await execute('CREATE INDEX IF NOT EXISTS idx_recordings_created ON recordings(created_at DESC)');
       const saveRecording = (id) => execute('INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size)\\n     VALUES ($1, $2, $3, $4, $5, $6, $7, $8)', [id, 'Recording ' + id, 72, 'completed', 'microphone', 'en', 'recordings/' + id + '.webm', 2048]);
       await saveRecording('r0');

       const bare = [], exec = [], sel = [];
       for (let i = 0; i < 300; i++) {
         bare.push(await time(() => host.invoke('path.join', { paths: ['a', 'b'] })));
         exec.push(await time(() => execute('UPDATE recordings SET duration = $1 WHERE id = $2', [i, 'r0'])));
         sel.push(await time(() => select('SELECT * FROM recordings WHERE id = $1', ['r0'])));
       }

       const start = performance.now();
       await saveRecording('long');
       await execute('INSERT OR REPLACE INTO transcriptions (id, recording_id, full_text, language, duration, created_at)\\n     VALUES ($1, $2, $3, $4, $5, $6)', ['t-long', 'long', 'text', 'en', 3600.5, new Date().toISOString()]);
       for (let s = 0; s < 1000; s++)
         await execute('INSERT OR REPLACE INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)\\n       VALUES ($1, $2, $3, $4, $5, $6, $7)', ['s-' + s, 't-long', 'Speaker 1', 'segment text number ' + s, s * 3.5, s * 3.5 + 3, s]);
       const transcriptMs = performance.now() - start;

       await execute("INSERT INTO recordings (id, name, duration, status, source, language, audio_path, file_size, created_at) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000 - 2) SELECT 'bulk-' || i, 'Recording ' || i, i % 3600, 'completed', 'microphone', 'en', 'recordings/bulk-' || i || '.webm', 4096, datetime('now', '-' || i || ' minutes') FROM n");
       const list = [];
       let rows = 0;
       for (let i = 0; i < 10; i++) {
         const started = performance.now();
         rows = (await select('SELECT * FROM recordings ORDER BY created_at DESC')).length;
         list.push(performance.now() - started);
       }
       return { bare: stats(bare), execute: stats(exec), select: stats(sel), transcriptMs, rows, list: stats(list) };
     })().then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`,
  );
  if (outcome.error !== undefined) throw new Error(outcome.error);
  const r = outcome.value as {
    bare: Stats;
    execute: Stats;
    select: Stats;
    transcriptMs: number;
    rows: number;
    list: Stats;
  };
  type Stats = { p50: number; p95: number; mean: number; n: number };
  const line = (label: string, s: Stats) =>
    `${label.padEnd(46)} p50 ${s.p50.toFixed(1).padStart(6)} ms   p95 ${s.p95.toFixed(1).padStart(6)} ms   mean ${s.mean.toFixed(3).padStart(8)} ms   (n = ${s.n})`;
  console.log(
    [
      'round trips from the page through the bridge, one at a time (the page clock ticks in whole ms; the mean is exact):',
      line('bare bridge round trip (path.join)', r.bare),
      line('sql.execute (UPDATE one row, committed)', r.execute),
      line('sql.select (SELECT * WHERE id = $1)', r.select),
      `storing one transcript of 1000 segments (1002 requests, each awaited): total ${r.transcriptMs.toFixed(0)} ms, ${(r.transcriptMs / 1002).toFixed(3)} ms per statement`,
      line(`SELECT * FROM recordings ORDER BY created_at DESC (${r.rows} rows)`, r.list),
    ].join('\n'),
  );
});
