// Round trips of the SQL requests from the real page through the real bridge, beside a bare
// bridge round trip (path.join, which does no file work) in the same run; a transcript of
// 1,000 segments stored as the library stores it; the library's list query over 10,000 rows.
// Times are taken in the page with performance.now(), which the web view coarsens to whole
// milliseconds: the percentiles are in that grain, the means over all samples are finer.
// Beside the transcript, in the same run, the same statements straight through SQLite's C API
// on a file in the same folder (sqlite-direct), and the ratio of the two beside its goal. The
// machine's disk is shared, so the sides take turns in blocks of 50 statements, each turn in
// another order than the one before, and so meet the same disk. A third side runs the same
// statements directly again, but as far apart as the page's one-row select round trip holds
// them: a write that follows an idle pause costs more than one right after another on this
// kind of machine, and that part of the page's figure is the pace, not the bridge.
// Each section has the host process's CPU time beside it, and a section of selects paced 2 ms
// apart, as a busy screen sends them, shows what the host spends while it mostly waits.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from '../../web/e2e/host/fixtures.ts';
import { hostPid } from '../../web/e2e/host/road-helpers.ts';
import { SCHEMA_STATEMENTS, STATEMENTS } from '../../web/src/library/database.ts';

// The CPU time (user and system, all threads) the process has spent so far, in milliseconds.
function cpuMs(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // fields 14 and 15; USER_HZ is 100 on Linux
}

const GOAL = 1.5;
const LABEL = process.env.SQL_PAGE_LABEL ?? 'this build';

// The library's schema, as the app itself has already made it in tolmi.db, and its statements.
const SCHEMA = SCHEMA_STATEMENTS.map((query) => [query, []]);
const saveRecording = (id: string) => [
  STATEMENTS.saveRecording,
  [id, 'Recording ' + id, 72, 'completed', 'microphone', 'en', 'recordings/' + id + '.webm', 2048],
];
const SETUP = [...SCHEMA, saveRecording('r0')];
// One transcript of 1,000 segments, as the library stores it: 1,002 statements. `tag` keeps a
// second transcript's rows apart from the first one's (the same ids would replace them, and the
// cascade would delete the old segments on the way).
const transcript = (tag: string) => [
  saveRecording('long' + tag),
  [
    STATEMENTS.saveTranscription,
    ['t-long' + tag, 'long' + tag, 'text', 'en', 3600.5, '2026-12-16T09:00:00.000Z'],
  ],
  ...Array.from({ length: 1000 }, (_, s) => [
    STATEMENTS.saveSegment,
    ['s' + tag + '-' + s, 't-long' + tag, 'Speaker 1', 'segment text number ' + s, s * 3.5, s * 3.5 + 3, s],
  ]),
];
const TRANSCRIPT = transcript('');

/**
 * The same statements straight on SQLite in a process of its own (sqlite-direct), on a fresh
 * file in `folder`: `setup` runs at once, untimed; each `run` answers the milliseconds of its
 * statements, run `pauseUs` microseconds apart when given (the pauses are not timed).
 */
function directSqlite(folder: string, setup: unknown[]) {
  const program = process.env.SQLITE_DIRECT;
  if (!program) throw new Error('SQLITE_DIRECT names no program (run this through scripts/bench sql-page)');
  const child = spawn(program, [join(folder, 'direct.db')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  child.stdin.write(JSON.stringify(setup) + '\n');
  return {
    async run(statements: unknown[], pauseUs = 0): Promise<number> {
      child.stdin.write(JSON.stringify(pauseUs > 0 ? { pause_us: Math.round(pauseUs), statements } : statements) + '\n');
      const answer = await answers.next();
      if (answer.done) throw new Error('sqlite-direct ended early');
      return Number(answer.value);
    },
    end: () => child.stdin.end(),
  };
}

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

test('sql round trips from the page', async ({ app, hostEnv }) => {
  await app.command('POST', '/timeouts', { script: 600_000 });
  await app.waitFor(`return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`, [], 20_000);
  const pid = hostPid(hostEnv.home);
  // Runs `section` and answers its value with the host's CPU milliseconds spent meanwhile.
  const withCpu = async <T,>(section: () => Promise<T>): Promise<[T, number]> => {
    const start = cpuMs(pid);
    const value = await section();
    return [value, cpuMs(pid) - start];
  };
  // Runs a script in the page with the helpers above in scope; answers its value or throws its error.
  const run = (script: string, args: unknown[]) =>
    app.executeAsync<{ value?: Record<string, unknown>; error?: string }>(
      `const done = arguments[arguments.length - 1];
       (async () => { ${PAGE} ${script} })().then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`,
      args,
    ).then((outcome) => {
      if (outcome.error !== undefined) throw new Error(outcome.error);
      return outcome.value as Record<string, unknown>;
    });
  await run(
    `const [setup] = arguments;
     await host.invoke('sql.load', { db });
     for (const [query, values] of setup) await execute(query, values);
     return {};`,
    [SETUP],
  );
  const roundTrips = async () =>
    (await run(
      `const bare = [], exec = [], sel = [];
       for (let i = 0; i < 300; i++) {
         bare.push(await time(() => host.invoke('path.join', { paths: ['a', 'b'] })));
         exec.push(await time(() => execute('UPDATE recordings SET duration = $1 WHERE id = $2', [i, 'r0'])));
         sel.push(await time(() => select('SELECT * FROM recordings WHERE id = $1', ['r0'])));
       }
       return { bare: stats(bare), execute: stats(exec), select: stats(sel) };`,
      [],
    )) as { bare: Stats; execute: Stats; select: Stats };
  const [r, rCpu] = await withCpu(roundTrips);

  const directSide = directSqlite(hostEnv.appData, SETUP);
  const pageBlock = async (command: string, statements: unknown[]) =>
    (await run(
      `const [command, statements] = arguments;
       const start = performance.now();
       for (const [query, values] of statements) await host.invoke(command, { db, query, values });
       return { ms: performance.now() - start };`,
      [command, statements],
    )).ms as number;
  // The sides of a list of statements, in turns of 50: milliseconds through the page, direct, and
  // direct at the page's pace (`pauseUs` apart; none when 0).
  const inTurns = async (command: string, statements: unknown[], pauseUs = 0) => {
    const spent = { page: 0, direct: 0, paced: 0 };
    const sides: [keyof typeof spent, (block: unknown[]) => Promise<number>][] = [
      ['page', (block) => pageBlock(command, block)],
      ['direct', (block) => directSide.run(block)],
    ];
    if (pauseUs > 0) sides.push(['paced', (block) => directSide.run(block, pauseUs)]);
    for (let at = 0, turn = 0; at < statements.length; at += 50, turn++) {
      const block = statements.slice(at, at + 50);
      for (let i = 0; i < sides.length; i++) {
        const [side, run] = sides[(turn + i) % sides.length];
        spent[side] += await run(block);
      }
    }
    return spent;
  };
  const pageGap = r.select.mean * 1000;
  // The CPU of a section in turns is the page's turns' alone: the direct sides run in another process.
  const [{ page: pageMs, direct: directMs, paced: pacedMs }, storeCpu] = await withCpu(() =>
    inTurns('sql.execute', TRANSCRIPT, pageGap),
  );
  // A statement that writes nothing to the disk: what is left is the round trip itself.
  const [reads, readsCpu] = await withCpu(() =>
    inTurns('sql.select', Array.from({ length: 500 }, () => ['SELECT * FROM recordings WHERE id = $1', ['r0']])),
  );
  // One select every 2 ms for 3 s, as a screen that polls sends them: the host idles between.
  const [paced, pacedCpu] = await withCpu(async () =>
    (await run(
      `let done = 0;
       const until = performance.now() + 3000;
       while (performance.now() < until) {
         const next = performance.now() + 2;
         await select('SELECT * FROM recordings WHERE id = $1', ['r0']);
         done++;
         const wait = next - performance.now();
         if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
       }
       return { done };`,
      [],
    )) as { done: number },
  );
  // The same once more on a screen where nothing moves. On Home the record button's ring pulses
  // without end, and the web view repaints it every frame, in software here: the web process
  // then spends two processors or so on drawing, and the bridge's messages wait their turn.
  await run(
    `document.querySelector('a[href="/settings"]').click();
     await new Promise((resolve) => setTimeout(resolve, 1000));
     if (document.getAnimations().length > 0) throw new Error('the Settings screen is animated');
     return {};`,
    [],
  );
  const [still, stillCpu] = await withCpu(roundTrips);
  const [stillStore, stillStoreCpu] = await withCpu(() => inTurns('sql.execute', transcript('-still')));
  directSide.end();

  // With r0 and the recordings of the two transcripts: 10,000 rows.
  const [big, bigCpu] = await withCpu(async () => (await run(
    `await execute("INSERT INTO recordings (id, name, duration, status, source, language, audio_path, file_size, created_at) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000 - 3) SELECT 'bulk-' || i, 'Recording ' || i, i % 3600, 'completed', 'microphone', 'en', 'recordings/bulk-' || i || '.webm', 4096, datetime('now', '-' || i || ' minutes') FROM n");
     const list = [];
     let rows = 0;
     for (let i = 0; i < 10; i++) {
       const started = performance.now();
       rows = (await select('SELECT * FROM recordings ORDER BY created_at DESC')).length;
       list.push(performance.now() - started);
     }
     return { rows, list: stats(list) };`,
    [],
  )) as { rows: number; list: Stats });

  type Stats = { p50: number; p95: number; mean: number; n: number };
  const line = (label: string, s: Stats) =>
    `${label.padEnd(46)} p50 ${s.p50.toFixed(1).padStart(6)} ms   p95 ${s.p95.toFixed(1).padStart(6)} ms   mean ${s.mean.toFixed(3).padStart(8)} ms   (n = ${s.n})`;
  const n = TRANSCRIPT.length;
  const pagePer = pageMs / n;
  const directPer = directMs / n;
  const ratio = pagePer / directPer;
  const pacedPer = pacedMs / n;
  const cpu = (ms: number) => `host CPU ${ms.toFixed(0)} ms`;
  console.log(
    [
      `${LABEL}: round trips from the page through the bridge, one at a time (the page clock ticks in whole ms; the mean is exact); ${cpu(rCpu)}:`,
      line('bare bridge round trip (path.join)', r.bare),
      line('sql.execute (UPDATE one row, committed)', r.execute),
      line('sql.select (SELECT * WHERE id = $1)', r.select),
      `storing one transcript of 1000 segments (${n} statements, each committed on its own; the sides in turns of 50); ${cpu(storeCpu)}:`,
      `  through the page, each request awaited     total ${pageMs.toFixed(0).padStart(6)} ms, ${pagePer.toFixed(3)} ms per statement`,
      `  directly on SQLite's C API, same folder     total ${directMs.toFixed(0).padStart(6)} ms, ${directPer.toFixed(3)} ms per statement`,
      `  page / direct: ${ratio.toFixed(2)} (goal: at most ${GOAL})${ratio <= GOAL ? '' : '  ABOVE THE GOAL'}; the page adds ${(pagePer - directPer).toFixed(3)} ms per statement`,
      // The floor: the statement directly plus one bare bridge round trip (full dispatch, no work).
      `  floor: (direct + a bare round trip) / direct = ${((directPer + r.bare.mean) / directPer).toFixed(2)}; ` +
        `the host's own share above it ${(pagePer - directPer - r.bare.mean).toFixed(3)} ms per statement`,
      `  directly, ${(pageGap / 1000).toFixed(3)} ms apart (a select's round trip)  ${pacedPer.toFixed(3)} ms per statement: ` +
        `the pace adds ${(pacedPer - directPer).toFixed(3)} ms, the bridge ${(pagePer - pacedPer).toFixed(3)} ms`,
      `reading one row (SELECT * WHERE id = $1, 500 statements, in the same turns): through the page ${(reads.page / 500).toFixed(3)} ms, ` +
        `directly ${(reads.direct / 500).toFixed(3)} ms per statement; ${cpu(readsCpu)}`,
      `one select every 2 ms for 3 s: ${paced.done} answered; ${cpu(pacedCpu)} (${((pacedCpu / 3000) * 100).toFixed(0)} % of a core)`,
      line(`SELECT * FROM recordings ORDER BY created_at DESC (${big.rows} rows)`, big.list) + `   ${cpu(bigCpu)}`,
      `the same on the Settings screen, where nothing is animated (on Home the record button pulses); ${cpu(stillCpu)}:`,
      line('bare bridge round trip (path.join)', still.bare),
      line('sql.execute (UPDATE one row, committed)', still.execute),
      line('sql.select (SELECT * WHERE id = $1)', still.select),
      `  storing a second transcript of 1000 segments: through the page ${(stillStore.page / n).toFixed(3)} ms, directly ` +
        `${(stillStore.direct / n).toFixed(3)} ms per statement: page / direct ${(stillStore.page / stillStore.direct).toFixed(2)}; ${cpu(stillStoreCpu)}`,
    ].join('\n'),
  );
});
