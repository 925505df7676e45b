import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { WebDriverSession as Session } from '../../test/webdriver';
import { automationBinary, expect, test } from './fixtures';
import { SCHEMA_STATEMENTS, STATEMENTS } from '../../src/library/database';
import {
  appReady,
  closeWindowTool,
  hostPid,
  inPage,
  processEnded,
  sqlite,
  waitForMainWindow,
  waitUntil,
} from './road-helpers';

// The library's schema as the front end sends it, and its save statements.
const SCHEMA = `
  const schema = ${JSON.stringify(SCHEMA_STATEMENTS)};
  const statements = ${JSON.stringify(STATEMENTS)};
  const db = 'sqlite:tolmi.db';
  const execute = (query, values = []) => host.invoke('sql.execute', { db, query, values });
  const select = (query, values = []) => host.invoke('sql.select', { db, query, values });
  const openLibrary = async () => {
    await host.invoke('sql.load', { db });
    for (const statement of schema) await execute(statement);
  };
  const saveRecording = (id) => execute(statements.saveRecording,
    [id, 'Recording ' + id, 72, 'completed', 'microphone', 'en', 'recordings/' + id + '.webm', 2048]);
  const saveTranscription = (id, recordingId) => execute(statements.saveTranscription,
    [id, recordingId, 'text of ' + recordingId, 'en', 72.54, new Date().toISOString()]);
  const saveSegment = (id, transcriptionId, index) => execute(statements.saveSegment,
    [id, transcriptionId, 'Speaker 1', 'segment ' + index, index * 1.5, index * 1.5 + 1, index]);
`;

test.describe('the SQL service through the page', () => {
  test('answers the page: not loaded, load, binding, errors, 16 overlapping operations, reload', async ({
    app,
    hostEnv,
  }) => {
    await appReady(app);
    // The provider opens the database as the app starts; a name it never loaded is refused.
    await expect(
      inPage(
        app,
        `return host.invoke('sql.execute', { db: 'sqlite:other.db', query: 'SELECT 1', values: [] });`,
      ),
    ).rejects.toThrow('the database "sqlite:other.db" is not loaded');

    const answered = await inPage<unknown>(
      app,
      `${SCHEMA}
      const WIDE_TEXT = ${JSON.stringify('h\u00e9llo \u65e5\u672c\u8a9e \ud83c\udf99\ufe0f "quoted" \\ back\nslash\u0000end ')};
      const loaded = await host.invoke('sql.load', { db });
      for (const statement of schema) await execute(statement);
      await execute('CREATE TABLE kinds (i INTEGER, r REAL, t TEXT)');
      await execute('INSERT INTO kinds VALUES ($1, $2, $3)', [72, 3, 72.5]);
      await execute('INSERT INTO kinds VALUES ($1, $2, $3)', [72.5, null, 'text']);
      const kinds = await select('SELECT i, typeof(i) AS ti, r, t FROM kinds ORDER BY rowid');
      const errors = [];
      for (const [query, values] of [
        ["INSERT INTO segments (id, transcription_id, speaker, text, start_time, end_time) VALUES ('s', 'none', 'A', 'a', 0, 1)", []],
        ['SELECT :named', ['x']],
        ['ATTACH DATABASE ? AS w', ['planted.db']],
        ['VACUUM INTO ?', ['copy.db']],
        // A tokenizer's address read, one of the page's handed in, and a table that would call it.
        ["SELECT hex(fts3_tokenizer('simple'))", []],
        ["SELECT fts3_tokenizer('evil', X'4141414141414141')", []],
        ['CREATE VIRTUAL TABLE boom USING fts3(tokenize=evil)', []],
        // A setting that would shut every other connection out.
        ['PRAGMA locking_mode = EXCLUSIVE', []],
      ]) {
        try { await execute(query, values); errors.push('answered'); } catch (e) { errors.push(e.message); }
      }
      try { await host.invoke('sql.load', { db: 'sqlite:../outside.db' }); } catch (e) { errors.push(e.message); }

      // Sixteen operations at once, each a chain of awaited requests, as the provider runs them.
      const results = await Promise.allSettled(Array.from({ length: 16 }, async (_, n) => {
        const id = 'page-' + n;
        await saveRecording(id);
        await saveTranscription('t-' + id, id);
        for (let s = 0; s < 10; s++) await saveSegment('s-' + id + '-' + s, 't-' + id, s);
        await select('SELECT * FROM recordings ORDER BY created_at DESC');
      }));
      const failures = results.filter((r) => r.status === 'rejected').map((r) => r.reason.message);
      const counts = await select('SELECT (SELECT count(*) FROM recordings) AS r, (SELECT count(*) FROM segments) AS s');
      // Text beyond ASCII comes back as it went, in a short answer and in a long one.
      const echoed = [];
      for (const text of [WIDE_TEXT, WIDE_TEXT.repeat(500)]) echoed.push((await select('SELECT $1 AS t', [text]))[0].t === text);
      return { loaded, kinds, errors, failures, counts, echoed, empty: await select('SELECT * FROM recordings WHERE id = $1', ['none']) };`,
    );
    expect(answered).toEqual({
      loaded: 'sqlite:tolmi.db',
      kinds: [
        { i: 72, ti: 'integer', r: 3, t: '72.5' },
        { i: 72.5, ti: 'real', r: null, t: 'text' },
      ],
      errors: [
        'the database returned an error (code 787): FOREIGN KEY constraint failed',
        'unsupported parameter form ":named": use $1, ?1 or ? (numbers count from 1)',
        'the statement is refused: attaching a database (ATTACH) is not allowed',
        'the statement is refused: writing the database to another file (VACUUM INTO) is not allowed',
        'the statement is refused: fts3_tokenizer is not allowed: it reads and sets code addresses',
        'the statement is refused: fts3_tokenizer is not allowed: it reads and sets code addresses',
        'the statement is refused: creating a virtual table is not allowed',
        "the statement is refused: PRAGMA locking_mode is not allowed: the host keeps the connection's settings",
        'invalid connection string "sqlite:../outside.db": the database must be a file inside the configuration folder',
      ],
      failures: [],
      counts: [{ r: 16, s: 160 }],
      echoed: [true, true],
      empty: [],
    });
    expect(statSync(join(hostEnv.appData, 'tolmi.db')).isFile()).toBe(true);

    // A reload opens a fresh pool under the same string; the data stay.
    await app.refresh();
    await appReady(app);
    const afterReload = await inPage(
      app,
      `${SCHEMA}
      await openLibrary();
      return select('SELECT count(*) AS n FROM segments');`,
    );
    expect(afterReload).toEqual([{ n: 160 }]);
  });

  test('a host killed in the middle of a stream of saves starts again with an intact database', async ({
    app,
    driver,
    hostEnv,
  }) => {
    await appReady(app);
    await inPage(
      app,
      `${SCHEMA}
      await openLibrary();
      window.__answered = [];
      (async () => {
        for (let n = 0; ; n++) {
          const id = 'crash-' + n;
          await saveRecording(id); window.__answered.push(['recordings', id]);
          await saveTranscription('t-' + id, id); window.__answered.push(['transcriptions', 't-' + id]);
          for (let s = 0; s < 3; s++) {
            await saveSegment('s-' + id + '-' + s, 't-' + id, s);
            window.__answered.push(['segments', 's-' + id + '-' + s]);
          }
        }
      })();`,
    );
    const answered = await app.waitFor<[string, string][]>(
      `return window.__answered.length >= 60 && window.__answered.slice();`,
      [],
      60_000,
    );
    process.kill(hostPid(hostEnv.home), 'SIGKILL');
    // The driver holds one session at a time: end the dead one before the next start.
    await app.delete().catch(() => {});

    const next = await Session.create(driver.url, { binary: automationBinary, args: [] });
    try {
      await appReady(next);
      const missing = await inPage<string[]>(
        next,
        `${SCHEMA}
         await openLibrary();
         const missing = [];
         for (const [table, id] of args[0]) {
           const rows = await select('SELECT id FROM ' + table + ' WHERE id = $1', [id]);
           if (rows.length !== 1) missing.push(table + ' ' + id);
         }
         return missing;`,
        [answered],
      );
      expect(missing).toEqual([]);
      // The page may run no pragma: the file is checked beside the host.
      expect(sqlite(join(hostEnv.appData, 'tolmi.db'), 'PRAGMA integrity_check')).toBe('ok');
    } finally {
      await next.delete().catch(() => {});
    }
  });

  test('behind a read that never ends every request is answered or refused in its bound, and the window closes at once', async ({
    app,
    env,
    hostEnv,
  }) => {
    await appReady(app);
    const pid = hostPid(hostEnv.home);
    // One file under two names, each a pool of its own that shares the file's turns.
    const answered = await inPage<{ refusedAfter: number } & Record<string, unknown>>(
      app,
      `const run = (command, db, query) => host.invoke(command, { db, query, values: [] });
       const settle = (promise) => promise.then((value) => JSON.stringify(value), (error) => error.message);
       await host.invoke('sql.load', { db: 'sqlite:a.db' });
       await host.invoke('sql.load', { db: 'sqlite:./a.db' });
       await run('sql.execute', 'sqlite:a.db', 'CREATE TABLE t (v TEXT)');
       for (let n = 0; n < 20; n++) await run('sql.execute', 'sqlite:a.db', "INSERT INTO t VALUES ('kept')");
       const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
       const endless = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c';

       // A read of no table holds no lock: the insert and the reads behind it go on at once.
       run('sql.execute', 'sqlite:./a.db', endless);
       await pause(300);
       const free = await Promise.all([
         settle(run('sql.execute', 'sqlite:a.db', "INSERT INTO t VALUES ('answered')")),
         ...Array.from({ length: 12 }, () => settle(run('sql.select', 'sqlite:a.db', 'SELECT 1 AS one'))),
       ]);

       // A read that holds the file: the insert is refused once its turn's wait is over, the
       // reads that waited behind it go on.
       run('sql.execute', 'sqlite:./a.db', endless + ' WHERE x > (SELECT count(*) FROM t)');
       await pause(300);
       const started = performance.now();
       const insert = settle(run('sql.execute', 'sqlite:a.db', "INSERT INTO t VALUES ('refused')"));
       const reads = Promise.all(Array.from({ length: 12 }, () => settle(run('sql.select', 'sqlite:a.db', 'SELECT count(*) AS n FROM t'))));
       const refused = await insert;
       const refusedAfter = performance.now() - started;
       const held = await reads;
       // Left waiting for its turn as the window closes.
       run('sql.execute', 'sqlite:a.db', "INSERT INTO t VALUES ('at exit')");
       return { free, refused, refusedAfter, held };`,
    );
    const { refusedAfter, ...answers } = answered;
    expect(answers).toEqual({
      free: ['[1,21]', ...Array(12).fill('[{"one":1}]')],
      refused:
        'timed out waiting for its turn on the database: another statement has held the file for longer than 5 s',
      held: Array(12).fill('[{"n":21}]'),
    });
    expect(refusedAfter).toBeGreaterThanOrEqual(4_900);
    expect(refusedAfter).toBeLessThan(8_000);

    execFileSync(closeWindowTool, [await waitForMainWindow(env)], { env });
    const closed = Date.now();
    await waitUntil('the host to end', () => processEnded(pid), 15_000);
    expect(Date.now() - closed).toBeLessThan(5_000);
    // Every answered write is kept; the one left waiting may have had its turn once the read was
    // interrupted.
    expect(
      sqlite(join(hostEnv.appData, 'a.db'), "PRAGMA integrity_check; SELECT group_concat(DISTINCT v) FROM t WHERE v != 'at exit';"),
    ).toBe('ok\nkept,answered');
  });
});

