// A recording's own page in the real window: the recording and its transcript read from tolmi.db,
// and the reason stored with a recording whose transcription failed.
import type { WebDriverSession } from '../../test/webdriver';
import { expect, test } from './fixtures';
import { appReady, click, goTo, seedLibrary, waitForText } from './road-helpers';

const REASON = 'Transcription failed: 401 - {"detail":"Invalid API key"}';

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
