// The host's resident memory while the page awaits large answers at once, each case in a host
// of its own so that its peak (VmHWM) is that case's alone: with the shipped budget for answers
// on their way to the page, and with one so large it never refuses (as without any). With the
// shipped budget the host's growth is printed beside its bound: BOUND times the budget.
import { readFileSync } from 'node:fs';
import { test } from '../../web/e2e/host/fixtures.ts';
import { hostPid } from '../../web/e2e/host/road-helpers.ts';

const MiB = 1024 * 1024;
const LABEL = process.env.SQL_ANSWERS_LABEL ?? 'this build';
// The shipped budget of the answers on their way to the page, and the most the host may grow
// over it while it answers, as a multiple of it.
const BUDGET_MIB = 128;
const BOUND = 4;
const rows = (count: number) =>
  `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT ${count}) SELECT 1 AS a FROM n`;
const CASES = [
  { name: 'ten 60 MiB texts', query: `SELECT printf('%.*c', ${60 * MiB}, 'x') AS t`, count: 10 },
  { name: 'ten 15 MiB blobs', query: `SELECT randomblob(${15 * MiB}) AS b`, count: 10 },
  // {"a":1}, is 8 bytes: 66.6 MB of text each, inside the budget together.
  { name: 'two of 7.4 million rows', query: rows(7_400_000), count: 2 },
  // 81 MB of text: refused once it passes the 64 MiB one answer may hold.
  { name: 'one of 9 million rows', query: rows(9_000_000), count: 1 },
];
const BUDGETS = [
  { name: 'shared budget', args: [] as string[] },
  {
    name: 'no budget',
    args: [`--sql-answers-in-flight=${Number.MAX_SAFE_INTEGER}`],
  },
];

const memory = (pid: number) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name: string) =>
    Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN) / 1024;
  return { rss: field('VmRSS'), peak: field('VmHWM') };
};

for (const budget of BUDGETS) {
  test.describe(budget.name, () => {
    test.use({ appArgs: budget.args });
    for (const c of CASES) {
      test(`${c.name}, ${budget.name}`, async ({ app, hostEnv }) => {
        await app.command('POST', '/timeouts', { script: 600_000 });
        await app.waitFor(
          `return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`,
          [],
          20_000,
        );
        const pid = hostPid(hostEnv.home);
        const before = memory(pid);
        const outcome = await app.executeAsync<{
          answered: number;
          refused: string[];
        }>(
          `const done = arguments[arguments.length - 1];
           const host = window.__TOLMI_HOST__;
           const db = 'sqlite:bench-answers.db';
           (async () => {
             await host.invoke('sql.load', { db });
             const settled = await Promise.allSettled(Array.from({ length: arguments[1] }, () =>
               host.invoke('sql.select', { db, query: arguments[0], values: [] }).then((rows) => rows.length)));
             return { answered: settled.filter((s) => s.status === 'fulfilled').length,
                      refused: [...new Set(settled.filter((s) => s.status === 'rejected').map((s) => String(s.reason?.message ?? s.reason)))] };
           })().then(done, (error) => done({ answered: 0, refused: [String(error)] }));`,
          [c.query, c.count],
        );
        const after = memory(pid);
        const grown = after.peak - before.rss;
        const bound =
          budget.args.length === 0
            ? `  bound +${BOUND * BUDGET_MIB} (${BOUND} x the ${BUDGET_MIB} MiB budget): ${grown <= BOUND * BUDGET_MIB ? 'kept' : 'EXCEEDED'}`
            : '';
        console.log(
          `${LABEL}: ${(c.name + ', ' + budget.name).padEnd(40)} host RSS before ${before.rss.toFixed(0).padStart(5)} MiB, ` +
            `peak ${after.peak.toFixed(0).padStart(5)} MiB (+${grown.toFixed(0)})${bound}; ` +
            `${outcome.answered} of ${c.count} answered` +
            (outcome.refused.length ? `, the rest: "${outcome.refused.join('" / "')}"` : ''),
        );
      });
    }
  });
}
