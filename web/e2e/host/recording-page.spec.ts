// A recording's own page in the real window: the recording and its transcript read from tolmi.db,
// the reason stored with a recording whose transcription failed, and an export that cannot be
// written.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { WebDriverSession } from '../../test/webdriver';
import { expect, test } from './fixtures';
import { appReady, click, goTo, seedLibrary, waitForText, xdotool } from './road-helpers';
import { saveAs } from './save-dialog';

const REASON = 'Transcription failed: 401 - {"detail":"Invalid API key"}';
const NO_REASON = 'Transcription failed; the reason was not kept.';

const SEEDED = [
  `INSERT INTO recordings (id, name, duration, status, source, language, audio_path, file_size)
   VALUES ('rec-done', 'Budget review', 67, 'completed', 'upload', 'en', 'recordings/rec-done.webm', 5)`,
  `INSERT INTO transcriptions (id, recording_id, full_text, language, duration, created_at)
   VALUES ('tr-done', 'rec-done', 'Hello there. Hi Anna.', 'en', 67.2, '2026-12-16T17:26:40.000Z')`,
  // Stored out of order: the page shows them by sort_order.
  `INSERT INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)
   VALUES ('seg-b', 'tr-done', 'Speaker 2', 'Hi Anna.', 65.9, 67.2, 1)`,
  `INSERT INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)
   VALUES ('seg-a', 'tr-done', 'Speaker 1', 'Hello there.', 0, 1.2, 0)`,
  `INSERT INTO recordings (id, name, duration, status, source, language, audio_path, file_size, error_message)
   VALUES ('rec-failed', 'Standup', 4, 'error', 'microphone', '', 'recordings/rec-failed.webm', 5, '${REASON.replace(/'/g, "''")}')`,
];

/** The main area's text and the marked sidebar entries. */
const shown = (app: WebDriverSession) =>
  app.execute<{ main: string; active: string[] }>(
    `return {
       main: document.querySelector('main').innerText,
       active: [...document.querySelectorAll('aside a.active')].map((a) => a.textContent),
     };`,
  );

test('a card opens its recording with the transcript from the database, or why it failed', async ({
  app,
}) => {
  await appReady(app);
  await seedLibrary(app, SEEDED);
  await app.refresh();
  await appReady(app);

  // The list settles first: its rows are reused by place, so a click while it is still being
  // replaced could land on the card that takes that place.
  await goTo(app, 'Recordings');
  await waitForText(app, '2 recordings · 1 transcribed');
  await click(app, 'Budget review', 'main a', 'part');
  await waitForText(app, 'Hi Anna.');
  const done = await shown(app);
  expect(done.active).toEqual(['Recordings']);
  expect(done.main).toMatch(/Budget review[\s\S]*1m 7s[\s\S]*Transcribed/);
  expect(done.main).toContain('2 segments · 01:07 duration · EN');
  // Segments in their stored order, each with its start time.
  expect(done.main).toMatch(/Speaker 1\s+00:00\s+Hello there\.\s+Speaker 2\s+01:05\s+Hi Anna\./);
  expect(done.main).toMatch(/Copy[\s\S]*Export/);
  expect(await app.execute<string>('return location.pathname;')).toBe('/recordings/rec-done');

  await goTo(app, 'Recordings');
  await waitForText(app, '2 recordings · 1 transcribed');
  await click(app, 'Standup', 'main a', 'part');
  await waitForText(app, REASON);
  const failed = await shown(app);
  expect(failed.main).toMatch(/Standup[\s\S]*Error/);
  expect(failed.main).not.toContain('Copy');

  await app.execute(
    `history.pushState(null, '', '/recordings/rec-gone'); dispatchEvent(new PopStateEvent('popstate'));`,
  );
  await waitForText(app, 'This recording does not exist.');
  await click(app, 'Back to Recordings', 'main a');
  await waitForText(app, '2 recordings · 1 transcribed');
});

/**
 * Makes `folder` a place no file can be written to, for this user too: read-only, and for root,
 * whom permissions do not stop, immutable. Answers how to undo it, or null where that cannot be
 * done here (no chattr, or a file system without the attribute).
 */
function lockFolder(folder: string): { reason: string; unlock: () => void } | null {
  chmodSync(folder, 0o555);
  const unlockMode = () => chmodSync(folder, 0o755);
  if (process.getuid?.() !== 0) return { reason: 'Permission denied', unlock: unlockMode };
  try {
    execFileSync('chattr', ['+i', folder], { stdio: 'ignore' });
  } catch {
    unlockMode();
    return null;
  }
  return {
    reason: 'Operation not permitted',
    unlock: () => {
      execFileSync('chattr', ['-i', folder], { stdio: 'ignore' });
      unlockMode();
    },
  };
}

test('an export into a folder that cannot be written says why in the message box and leaves no file', async ({
  app,
  env,
  hostEnv,
}) => {
  const folder = join(hostEnv.home, 'locked');
  mkdirSync(folder);
  const lock = lockFolder(folder);
  test.skip(lock === null, 'no way to make a folder unwritable for root here');
  try {
    await appReady(app);
    await seedLibrary(app, SEEDED);
    await app.refresh();
    await appReady(app);
    await app.execute(
      `history.pushState(null, '', '/recordings/rec-done'); dispatchEvent(new PopStateEvent('popstate'));`,
    );
    await waitForText(app, 'Hi Anna.');
    // The message box is the host's; what the page asks it to say is kept beside it.
    await app.execute(
      `window.__said = [];
       const shown = window.alert;
       window.alert = (message) => { window.__said.push(String(message)); shown(message); };`,
    );
    await click(app, 'Export', 'main button', 'part');
    await saveAs(env, join(folder, 'talk'));

    const said = await app.waitFor<string[]>(`return window.__said.length > 0 && window.__said;`);
    const file = join(folder, 'talk.txt');
    expect(said).toEqual([
      `The transcript could not be exported: cannot open file "${file}" for writing: ${lock?.reason}`,
    ]);
    await expect
      .poll(() => xdotool(env, 'search', '--onlyvisible', '--name', '^Tolmi$').split('\n').length)
      .toBe(2);
    expect(existsSync(file)).toBe(false);
  } finally {
    lock?.unlock();
  }
});

test('a card whose id the address would resolve away opens its own recording, also after a reload', async ({
  app,
}) => {
  const odd = [
    ['..', 'Two dots'],
    ['rec%2F1', 'Percent'],
    ['rec/1', 'Slash'],
  ];
  await appReady(app);
  await seedLibrary(
    app,
    odd.map(
      ([id, name]) =>
        `INSERT INTO recordings (id, name, duration, status, source, language) VALUES ('${id}', '${name}', 3, 'error', 'microphone', '')`,
    ),
  );
  await app.refresh();
  await appReady(app);
  const mainHeading = () =>
    app.execute<string[]>(
      `return [...document.querySelectorAll('main h1')].map((h) => h.textContent);`,
    );
  for (const [, name] of odd) {
    await goTo(app, 'Recordings');
    await waitForText(app, '3 recordings · 0 transcribed');
    await click(app, name, 'main a', 'part');
    await waitForText(app, NO_REASON);
    expect(await mainHeading(), name).toEqual([name]);
    await app.refresh();
    await appReady(app);
    await waitForText(app, NO_REASON);
    expect(await mainHeading(), `${name}, reloaded`).toEqual([name]);
  }
});
