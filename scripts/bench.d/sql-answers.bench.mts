// The host's resident memory while the page awaits ten large answers at once, each case in a
// host of its own so that its peak (VmHWM) is that case's alone: with the shipped budget for
// answers on their way to the page, and with one so large it never refuses (as without any).
import { readFileSync } from 'node:fs';
import { test } from '../../web/e2e/host/fixtures.ts';
import { hostPid } from '../../web/e2e/host/road-helpers.ts';

const MiB = 1024 * 1024;
const CASES = [
  {
    name: 'ten 60 MiB texts',
    query: `SELECT printf('%.*c', ${60 * MiB}, 'x') AS t`,
  },
  { name: 'ten 15 MiB blobs', query: `SELECT randomblob(${15 * MiB}) AS b` },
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
             const settled = await Promise.allSettled(Array.from({ length: 10 }, () =>
               host.invoke('sql.select', { db, query: arguments[0], values: [] }).then((rows) => rows.length)));
             return { answered: settled.filter((s) => s.status === 'fulfilled').length,
                      refused: [...new Set(settled.filter((s) => s.status === 'rejected').map((s) => String(s.reason?.message ?? s.reason)))] };
           })().then(done, (error) => done({ answered: 0, refused: [String(error)] }));`,
          [c.query],
        );
        const after = memory(pid);
        console.log(
          `${(c.name + ', ' + budget.name).padEnd(34)} host RSS before ${before.rss.toFixed(0).padStart(5)} MiB, ` +
            `peak ${after.peak.toFixed(0).padStart(5)} MiB (+${(after.peak - before.rss).toFixed(0)}); ` +
            `${outcome.answered} of 10 answered` +
            (outcome.refused.length ? `, the rest: "${outcome.refused.join('" / "')}"` : ''),
        );
      });
    }
  });
}
