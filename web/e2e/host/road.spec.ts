// The whole road in the real window: a "custom" model entry pointing at the provider stand-in, a
// recording from the virtual microphone and an uploaded file, both transcribed, stored in tolmi.db
// and recordings/, found on Transcriptions, deleted on History, and still there (key included)
// after the app is started again.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  CUSTOM_TEXT,
  startProviderStandIn,
  type ProviderStandIn,
} from '../../test/provider-stand-in';
import { makeSpeechWav } from '../../test/speech';
import type { WebDriverSession } from '../../test/webdriver';
import { expect, test } from './fixtures';
import {
  addFirstModel,
  appReady,
  click,
  fill,
  goTo,
  nextFrames,
  pickFile,
  sqlite,
  startAgain,
  waitForText,
} from './road-helpers';

const KEY = 'sk_road_3c9e1a7f5b2d';
const SPEECH =
  'Local servers speak too. The quarterly report shows steady growth in every region, ' +
  'and the team will review the numbers on Monday morning.';

let standIn: ProviderStandIn;
test.beforeEach(async () => {
  standIn = await startProviderStandIn({ apiKey: KEY });
});
test.afterEach(async () => {
  await standIn?.stop();
});

/** Waits until Home's counter labelled `label` reads `value`. */
const counterReads = (app: WebDriverSession, label: string, value: string) =>
  app.waitFor(
    `const [label, value] = arguments;
     const p = Array.from(document.querySelectorAll('main p')).find((p) => p.textContent === label);
     return p?.previousElementSibling.textContent === value;`,
    [label, value],
    20_000,
  );

/** The stand-in's requests so far, each with its key and the first bytes of the file part. */
const seen = () =>
  standIn.requestsTo('custom').map((request) => ({
    problems: request.problems,
    authorization: request.headers.authorization,
    fileStart: request.parts
      ?.find((part) => part.name === 'file')
      ?.data.subarray(0, 4)
      .toString('hex'),
  }));

test.describe('the road in the host', () => {
  test.use({ secrets: true, pulseAudio: true });
  test.setTimeout(180_000);

  test('record and upload, stored, found, deleted, and kept across a restart', async ({
    app,
    driver,
    env,
    hostEnv,
  }) => {
    const db = join(hostEnv.appData, 'tolmi.db');
    const folder = join(hostEnv.appData, 'recordings');
    await appReady(app);

    await addFirstModel(app, {
      type: 'Custom / Self-Hosted',
      name: 'Local server',
      apiKey: KEY,
      endpoint: standIn.endpoint('custom'),
    });
    await waitForText(app, 'Connected');

    // Record from the virtual microphone while espeak-ng speaks into it.
    await goTo(app, 'Home');
    await waitForText(app, 'Local server');
    const wav = makeSpeechWav(SPEECH, { sampleRate: 48000 });
    let feed: ChildProcess | undefined;
    try {
      feed = spawn('paplay', ['--latency-msec=30', '--device=micfeed', wav], {
        env,
        stdio: 'ignore',
      });
      await click(app, 'Start recording');
      await waitForText(app, '00:02');
      await click(app, 'Stop recording');
      await waitForText(app, 'Local servers');
    } finally {
      feed?.kill();
    }
    await waitForText(app, 'Ready to record');
    expect(seen()).toEqual([
      { problems: [], authorization: `Bearer ${KEY}`, fileStart: '1a45dfa3' },
    ]);

    // Upload a WAV.
    await pickFile(app, wav);
    await counterReads(app, 'Recordings', '2');
    expect(seen()[1]).toEqual({
      problems: [],
      authorization: `Bearer ${KEY}`,
      fileStart: '52494646',
    });

    const rows = sqlite(db, 'SELECT source, status, audio_path FROM recordings ORDER BY source');
    const ids = sqlite(db, 'SELECT id FROM recordings ORDER BY source').split('\n');
    expect(rows).toBe(
      [
        `microphone|completed|recordings/${ids[0]}.webm`,
        `upload|completed|recordings/${ids[1]}.webm`,
      ].join('\n'),
    );
    expect(
      sqlite(db, 'SELECT count(*), group_concat(DISTINCT full_text) FROM transcriptions'),
    ).toBe(`2|${CUSTOM_TEXT}`);
    expect(sqlite(db, 'SELECT count(*) FROM segments')).toBe('4');
    expect(readdirSync(folder).sort()).toEqual(ids.map((id) => `${id}.webm`).sort());
    await counterReads(app, 'Transcribed', '2');

    // Transcriptions finds a word of a segment, and a word of no transcript finds nothing.
    await goTo(app, 'Transcriptions');
    await waitForText(app, '2 segments');
    await fill(app, 'Search transcriptions...', 'SPEAK');
    await app.waitFor(
      `return document.querySelectorAll('main button[aria-expanded]').length === 2`,
    );
    await fill(app, 'Search transcriptions...', 'zebra');
    await waitForText(app, 'No transcriptions match your search.');
    await fill(app, 'Search transcriptions...', 'servers');
    await nextFrames(app);
    await (await app.find('main button[aria-expanded]')).click();
    await waitForText(app, ' speak too.');

    // History deletes the upload: its file and rows are gone.
    await goTo(app, 'History');
    await waitForText(app, '2 recordings total');
    const uploadIndex = await app.execute<number>(
      `return Array.from(document.querySelectorAll('main .card')).findIndex((row) => row.querySelector('.lucide-upload'));`,
    );
    await app.execute(
      `document.querySelectorAll('main .card')[arguments[0]].querySelector('button[aria-label="Delete recording"]').click();`,
      [uploadIndex],
    );
    await waitForText(app, '1 recording total');
    expect(sqlite(db, 'SELECT id, source FROM recordings')).toBe(`${ids[0]}|microphone`);
    expect(
      sqlite(db, 'SELECT (SELECT count(*) FROM transcriptions), (SELECT count(*) FROM segments)'),
    ).toBe('1|2');
    expect(existsSync(join(folder, `${ids[1]}.webm`))).toBe(false);
    expect(existsSync(join(folder, `${ids[0]}.webm`))).toBe(true);

    // Start the app again: the library is there, and the key still reaches the provider.
    await startAgain(app, driver, async (again) => {
      await goTo(again, 'History');
      await waitForText(again, '1 recording total');
      await goTo(again, 'Home');
      await waitForText(again, 'Local server');
      await pickFile(again, wav);
      await waitForText(again, 'Local servers');
      await counterReads(again, 'Recordings', '2');
      expect(seen()[2]).toEqual({
        problems: [],
        authorization: `Bearer ${KEY}`,
        fileStart: '52494646',
      });
    });
  });

  test('a recording made without a model is kept as failed, and deleting it removes its file', async ({
    app,
    hostEnv,
  }) => {
    const db = join(hostEnv.appData, 'tolmi.db');
    const folder = join(hostEnv.appData, 'recordings');
    await appReady(app);
    await waitForText(app, 'No model configured — add one in Settings');
    // The input list is in: the device probe of the first start is over.
    await app.waitFor(`return document.querySelectorAll('main select option').length > 0`);
    await click(app, 'Start recording');
    await waitForText(app, '00:01');
    await click(app, 'Stop recording');
    // The message box says what is missing; the recording is kept all the same.
    await counterReads(app, 'Recordings', '1');
    await counterReads(app, 'Transcribed', '0');
    await waitForText(app, 'Ready to record');

    const id = sqlite(db, 'SELECT id FROM recordings');
    expect(
      sqlite(db, 'SELECT status, source, language, duration >= 1, audio_path FROM recordings'),
    ).toBe(`error|microphone||1|recordings/${id}.webm`);
    expect(sqlite(db, 'SELECT count(*) FROM transcriptions')).toBe('0');
    const file = join(folder, `${id}.webm`);
    expect(statSync(file).size).toBe(Number(sqlite(db, 'SELECT file_size FROM recordings')));
    expect(statSync(file).size).toBeGreaterThan(0);
    // Why it failed is kept with it, and its card's page says so.
    const reason = 'Please add a model with an API key in Settings first.';
    expect(sqlite(db, 'SELECT error_message FROM recordings')).toBe(reason);
    await goTo(app, 'Recordings');
    await click(app, 'Recording ', 'main a', 'part');
    await waitForText(app, reason);

    await goTo(app, 'History');
    await waitForText(app, '1 recording total');
    await waitForText(app, 'Error');
    await app.execute(
      `document.querySelector('main button[aria-label="Delete recording"]').click();`,
    );
    await waitForText(app, 'No recordings yet. Start a recording from the home page.');
    expect(sqlite(db, 'SELECT count(*) FROM recordings')).toBe('0');
    expect(existsSync(file)).toBe(false);
  });
});
