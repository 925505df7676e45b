// The library screens over a large library in the real window. tolmi.db is filled through the
// running app's own connection with 10,000 recordings and 1,000 transcripts of 100 segments each;
// then each screen is opened from Home through the sidebar, and the time runs from the click to
// the first animation frame after the list is drawn: its rows are in the page, either all of them
// or as many as fill the window (a windowed list draws no more). A search character's time runs
// from the field's input event to the frame after the list shows the matches. WebKit gives the
// page no figure of its script heap, so memory is the web process's resident and proportional set
// size, read from /proc on Home and again after the first visit to History. A scripted scroll
// through History's rows gives the frames per second the page keeps while the windowed list
// swaps its rows. Each figure is printed beside its goal where it has one. Two have a floor measured
// in the same run: the search key's is the same keys with the cards drawn without any shadow (what
// painting their shadows may cost at best is nothing), the scroll's is the same steps through a
// static copy of History's rows on a screen with no windowed list (no script, only the engine's
// layout and painting of the rows).
import { readdirSync, readFileSync } from 'node:fs';
import { test } from '../../web/e2e/host/fixtures.ts';
import { seedLibrary } from '../../web/e2e/host/road-helpers.ts';

const RUNS = Number(process.env.LIBRARY_SCREENS_RUNS ?? 3);
const LABEL = process.env.LIBRARY_SCREENS_LABEL ?? 'this build';
const RECORDINGS = 10_000;
const TRANSCRIPTS = 1_000;
const SCROLL_STEPS = 300;

const GOALS = { openMs: 500, keyMs: 50, historyMiB: 150, scrollFps: 40 };

const SEED = [
  `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${RECORDINGS})
   INSERT INTO recordings (id, name, created_at, duration, status, source, language, audio_path, file_size)
   SELECT 'rec-' || i, 'Recording ' || i, datetime('now', '-' || i || ' minutes'), i % 3600, 'completed',
          CASE i % 3 WHEN 0 THEN 'upload' WHEN 1 THEN 'microphone' ELSE 'both' END, 'en',
          'recordings/rec-' || i || '.webm', 4096
     FROM n`,
  `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${TRANSCRIPTS})
   INSERT INTO transcriptions (id, recording_id, full_text, language, duration, created_at)
   SELECT 'tr-' || i, 'rec-' || i,
          replace(hex(zeroblob(100)), '00', 'The team went through the numbers for the quarter. '),
          'en', 300.5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes')
     FROM n`,
  `WITH RECURSIVE t(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM t WHERE i < ${TRANSCRIPTS}),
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

// Page helpers shared by the scripts below: the next animation frame, and whether the screen of
// `title` shows the rows that `selector` names: all `total` of them, or enough to reach the
// window's bottom edge.
const PAGE_HELPERS = `
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const drawn = (title, selector, total) => {
    if (document.querySelector('main h1')?.textContent !== title) return false;
    const rows = document.querySelectorAll(selector);
    if (rows.length === 0) return false;
    return rows.length >= total || rows[rows.length - 1].getBoundingClientRect().bottom >= innerHeight;
  };
  // Scrolls the window from the top to the bottom of the page in \`steps\` equal steps, one per
  // animation frame, and answers the frames per second it kept.
  const scrollThrough = async (steps) => {
    scrollTo(0, 0);
    await frame();
    await frame();
    const bottom = document.scrollingElement.scrollHeight - innerHeight;
    const started = performance.now();
    for (let step = 1; step <= steps; step++) {
      scrollTo(0, (bottom * step) / steps);
      await frame();
    }
    const seconds = (performance.now() - started) / 1000;
    scrollTo(0, 0);
    return steps / seconds;
  };
`;

// From Home, click the sidebar entry and wait for the list to be drawn.
const OPEN_SCREEN = `
  const [href, title, selector, total, done] = arguments;
  ${PAGE_HELPERS}
  (async () => {
    document.querySelector('aside a[href="/"]').click();
    while (document.querySelector('main h1')?.textContent !== 'Welcome back') await frame();
    await frame();
    const started = performance.now();
    document.querySelector('aside a[href="' + href + '"]').click();
    while (!drawn(title, selector, total)) await frame();
    await frame();
    return performance.now() - started;
  })().then((ms) => done({ ms }), (error) => done({ error: String(error && error.message || error) }));
`;

// On the open screen, types `text` into its search field one character at a time, as the field's
// input events do, and times each until the list shows the outcome: with `expected` "match" the
// first and the last row drawn both hold the text, with "none" no row is left.
const TYPE_SEARCH = `
  const [text, selector, expected, style, done] = arguments;
  ${PAGE_HELPERS}
  let sheet = document.getElementById('bench-style');
  if (!sheet) {
    sheet = document.createElement('style');
    sheet.id = 'bench-style';
    document.head.append(sheet);
  }
  sheet.textContent = style;
  const field = document.querySelector('main input[type="text"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const type = (value) => {
    setValue.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const shows = (value) => {
    const rows = document.querySelectorAll(selector);
    const holds = (row) => row.textContent.toLowerCase().includes(value.toLowerCase());
    if (expected === 'none') return rows.length === 0;
    return rows.length > 0 && holds(rows[0]) && holds(rows[rows.length - 1]);
  };
  (async () => {
    const times = [];
    for (let length = 1; length <= text.length; length++) {
      const value = text.slice(0, length);
      const started = performance.now();
      type(value);
      while (!shows(value)) await frame();
      await frame();
      times.push(performance.now() - started);
    }
    type('');
    await frame();
    sheet.textContent = '';
    return times;
  })().then((times) => done({ times }), (error) => done({ error: String(error && error.message || error) }));
`;

// The Transcriptions screen's reads alone, sent as the screen sends them through the bridge: the
// transcripts, then one select of segments per transcript, all side by side. Answers the time
// until the last is answered, and the floor of the page's own share: JSON.parse of the same
// answers' text, which every way of handing them over leaves to the page.
const TRANSCRIPT_READS = `
  const [done] = arguments;
  const host = window.__TOLMI_HOST__;
  const db = 'sqlite:tolmi.db';
  const select = (query, values) => host.invoke('sql.select', { db, query, values });
  (async () => {
    const started = performance.now();
    const rows = await select('SELECT * FROM transcriptions ORDER BY created_at DESC', []);
    const segments = await Promise.all(rows.map((row) =>
      select('SELECT * FROM segments WHERE transcription_id = $1 ORDER BY sort_order', [row.id])));
    const readMs = performance.now() - started;
    const texts = [JSON.stringify(rows), ...segments.map((list) => JSON.stringify(list))];
    const parseStarted = performance.now();
    for (const text of texts) JSON.parse(text);
    const parseMs = performance.now() - parseStarted;
    return { readMs, parseMs, mb: texts.reduce((sum, text) => sum + text.length, 0) / 1e6 };
  })().then((outcome) => done(outcome), (error) => done({ error: String(error && error.message || error) }));
`;

// On the open History screen, scrolls the window from the top to the bottom of its rows in
// `steps` equal steps, one per animation frame, and answers the frames per second it kept.
const SCROLL_THROUGH = `
  const [steps, done] = arguments;
  ${PAGE_HELPERS}
  scrollThrough(steps).then((fps) => done({ fps }), (error) => done({ error: String(error && error.message || error) }));
`;

// The markup of History's first drawn row, for the static copy below.
const FIRST_ROW = `return document.querySelector('main .card').parentElement.outerHTML;`;

// On a screen without a windowed list, `rows` copies of one row's markup in a column such as
// History's, scrolled through as SCROLL_THROUGH does; the copy goes again afterwards.
const SCROLL_STATIC = `
  const [row, rows, className, steps, done] = arguments;
  ${PAGE_HELPERS}
  (async () => {
    const copy = document.createElement('div');
    copy.className = className;
    copy.innerHTML = row.repeat(rows);
    document.querySelector('main').append(copy);
    copy.getBoundingClientRect();
    const fps = await scrollThrough(steps);
    copy.remove();
    return { fps };
  })().then((outcome) => done(outcome), (error) => done({ error: String(error && error.message || error) }));
`;

// The cards drawn without any shadow: the search key's floor.
const NO_SHADOW = `.card, .list-card { box-shadow: none !important; } .list-card::before { display: none; }`;

test('library screens over 10,000 recordings and 1,000 transcripts', async ({ app, display }) => {
  await app.command('POST', '/timeouts', { script: 600_000 });
  await app.waitFor(
    `return !!window.__TOLMI_HOST__ && document.querySelector('main h1')?.textContent === 'Welcome back'`,
    [],
    20_000,
  );
  // Once the provider's first load has run the schema statements, the rows go in through the
  // app's own connection.
  await seedLibrary(app, SEED);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 3000));
  const quiet = () => new Promise((resolve) => setTimeout(resolve, 1500));
  await settle();
  const onHome = webProcessMemory(display);

  const run = async <T,>(script: string, args: unknown[]): Promise<T> => {
    const outcome = await app.executeAsync<T & { error?: string }>(script, args);
    if (outcome.error !== undefined) throw new Error(outcome.error);
    return outcome;
  };
  const open = async (href: string, title: string, selector: string, total: number) =>
    (await run<{ ms: number }>(OPEN_SCREEN, [href, title, selector, total])).ms;
  const SCREENS = {
    history: ['/history', 'History', 'main .card', RECORDINGS],
    recordings: ['/recordings', 'Recordings', 'main .card', RECORDINGS],
    transcriptions: ['/transcriptions', 'Transcriptions', 'main button[aria-expanded]', TRANSCRIPTS],
  } as const;
  // Memory first, before the other screens leave garbage behind: History once, then settled.
  await open(...SCREENS.history);
  await settle();
  const onHistory = webProcessMemory(display);

  const opened: Record<keyof typeof SCREENS, number[]> = { history: [], recordings: [], transcriptions: [] };
  for (let round = 0; round < RUNS; round++) {
    for (const [screen, [href, title, selector, total]] of Object.entries(SCREENS)) {
      // What the screen before started (History's reload, the transcripts' load) ends first.
      await quiet();
      opened[screen as keyof typeof SCREENS].push(await open(href, title, selector, total));
    }
  }

  // History's 10,000 rows scrolled through, top to bottom, a step each frame.
  await quiet();
  await open(...SCREENS.history);
  await quiet();
  const scrolls: number[] = [];
  for (let round = 0; round < RUNS; round++)
    scrolls.push((await run<{ fps: number }>(SCROLL_THROUGH, [SCROLL_STEPS])).fps);
  const historyRow = await app.execute<string>(FIRST_ROW);
  const historyColumn = await app.execute<string>(
    `return document.querySelector('main .card').parentElement.parentElement.className;`,
  );

  // Each key of "9999" narrows the names (3,439, 280, 20, then 1 of 10,000 hold it); on
  // Transcriptions "zq" is in no text, so each key looks through every segment.
  await quiet();
  await open(...SCREENS.recordings);
  await quiet();
  const recordingKeys = (await run<{ times: number[] }>(TYPE_SEARCH, ['9999', 'main .card', 'match', '']))
    .times;
  await quiet();
  const bareKeys = (
    await run<{ times: number[] }>(TYPE_SEARCH, ['9999', 'main .card', 'match', NO_SHADOW])
  ).times;
  await open(...SCREENS.transcriptions);
  await quiet();
  const transcriptKeys = (
    await run<{ times: number[] }>(TYPE_SEARCH, ['zq', 'main button[aria-expanded]', 'none', ''])
  ).times;

  // The screen's reads by themselves, from Home, where nothing else is loading.
  await open('/', 'Welcome back', 'main h1', 1);
  await quiet();
  const reads: { readMs: number; parseMs: number; mb: number }[] = [];
  for (let round = 0; round < RUNS; round++) {
    reads.push(await run<{ readMs: number; parseMs: number; mb: number }>(TRANSCRIPT_READS, []));
    await quiet();
  }

  // Last, as it leaves a screen's page without its list: the static copy of History's rows.
  await app.execute(`document.querySelector('aside a[href="/settings"]').click(); return null;`);
  await app.waitFor(`return document.querySelector('main h1')?.textContent === 'Settings'`, [], 20_000);
  await quiet();
  const staticScrolls: number[] = [];
  for (let round = 0; round < RUNS; round++)
    staticScrolls.push(
      (await run<{ fps: number }>(SCROLL_STATIC, [historyRow, RECORDINGS, historyColumn, SCROLL_STEPS])).fps,
    );

  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const list = (values: number[]) => values.map((v) => v.toFixed(0)).join(', ');
  const mib = (kib: number) => kib / 1024;
  const line = (what: string, value: number, unit: string, goal: number | null, detail: string, atLeast = false) =>
    `  ${what.padEnd(52)} ${value.toFixed(0).padStart(6)} ${unit.padEnd(4)}` +
    (goal === null
      ? ' '.repeat(22)
      : `  goal ${atLeast ? '>=' : '<='} ${String(goal).padStart(4)} ${unit.padEnd(4)} ` +
        `${(atLeast ? value >= goal : value <= goal) ? 'met ' : 'MISSED'}`) +
    `  ${detail}`;
  const grown = mib(onHistory.rss - onHome.rss);
  console.log(
    [
      `${LABEL}:`,
      line('History, 10000 recordings: navigation to the list', median(opened.history), 'ms', GOALS.openMs,
        `median of ${RUNS} (${list(opened.history)})`),
      line('Recordings, 10000 recordings', median(opened.recordings), 'ms', GOALS.openMs,
        `median of ${RUNS} (${list(opened.recordings)})`),
      line('Transcriptions, 1000 transcripts x 100 segments', median(opened.transcriptions), 'ms', GOALS.openMs,
        `median of ${RUNS} (${list(opened.transcriptions)})`),
      line('  its reads alone: 1 + 1000 selects side by side', median(reads.map((r) => r.readMs)), 'ms', null,
        `median of ${RUNS} (${list(reads.map((r) => r.readMs))}); ${reads[0].mb.toFixed(1)} MB of answers`),
      line('  floor: JSON.parse of those answers in the page', median(reads.map((r) => r.parseMs)), 'ms', null,
        `median of ${RUNS} (${list(reads.map((r) => r.parseMs))}); the rest of the reads is the bridge`),
      line('History, 10000 rows scrolled through', median(scrolls), 'fps', GOALS.scrollFps,
        `${SCROLL_STEPS} steps, one a frame, top to bottom, median of ${RUNS} (${list(scrolls)})`, true),
      line('  floor: a static copy of the rows scrolled through', median(staticScrolls), 'fps', null,
        `the same steps, no script, median of ${RUNS} (${list(staticScrolls)})`),
      line('Recordings search, one character typed (slowest)', Math.max(...recordingKeys), 'ms', GOALS.keyMs,
        `"9999" key by key (${list(recordingKeys)})`),
      line('  floor: the same keys, the cards without shadows', Math.max(...bareKeys), 'ms', null,
        `"9999" key by key (${list(bareKeys)})`),
      line('Transcriptions search, one character (slowest)', Math.max(...transcriptKeys), 'ms', null,
        `"zq" key by key, no match (${list(transcriptKeys)})`),
      line('web process on History, grown over Home', grown, 'MiB', GOALS.historyMiB,
        `resident ${mib(onHome.rss).toFixed(0)} -> ${mib(onHistory.rss).toFixed(0)} MiB, ` +
          `proportional ${mib(onHome.pss).toFixed(0)} -> ${mib(onHistory.pss).toFixed(0)} MiB`),
    ].join('\n'),
  );
});
