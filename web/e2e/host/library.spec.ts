import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { startProviderStandIn, type ProviderStandIn } from '../../test/provider-stand-in';
import { join } from 'node:path';
import type { WebDriverSession } from '../../test/webdriver';
import { test as hostTest, expect } from './fixtures';
import { seedLibrary, xdotool } from './road-helpers';

// A zone away from UTC, so that reading created_at as local time would show.
const test = hostTest.extend({
  env: async ({ env }, provide) => {
    await provide({ ...env, TZ: 'America/New_York' });
  },
});

// The library's host-only modules as the page itself loads them: the chunk's name is read from
// the main module the host served, so the page gets the very instances the app runs.
const LOAD_CHUNKS = `
  const html = await (await fetch('/')).text();
  const main = /src="(\\/assets\\/index-[\\w-]+\\.js)"/.exec(html)[1];
  const code = await (await fetch(main)).text();
  const load = async (name) => {
    const file = new RegExp(name + '-[\\\\w-]+\\\\.js').exec(code);
    if (!file) throw new Error('the main module names no ' + name + ' chunk');
    return import('/assets/' + file[0]);
  };
  const [database, audio, dialog, fs] = await Promise.all(
    ['database', 'audio-storage', 'dialog', 'fs'].map((name) => load(name).catch(() => null)),
  );
`;

/** Runs an async function body in the page; resolves with its value or rejects with the page's error. */
async function inPage<T>(app: WebDriverSession, body: string, args: unknown[] = []): Promise<T> {
  const outcome = await app.executeAsync<{ value?: T; error?: string }>(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (async () => { ${LOAD_CHUNKS} ${body} })().then(
       (value) => done({ value }),
       (error) => done({ error: String(error && error.message || error) }));`,
    args,
  );
  if (outcome.error !== undefined) throw new Error(outcome.error);
  return outcome.value as T;
}

function sqlite(databasePath: string, query: string): string {
  return execFileSync(
    'sqlite3',
    ['-cmd', '.timeout 5000', '-separator', '|', databasePath, query],
    {
      encoding: 'utf8',
    },
  ).trim();
}

async function appReady(app: WebDriverSession): Promise<void> {
  await app.waitFor(`return document.querySelector('#root')?.children.length > 0`);
}

const transcription = {
  id: 'f5a0c9f4-7d5e-4a8e-9f1a-000000000002',
  text: 'Hello there. Hi Anna. Bye.',
  language: 'en',
  duration: 72.54,
  createdAt: '2026-12-16T17:26:36.512Z',
  segments: [
    { id: 'seg-0', speaker: 'Speaker 1', text: 'Hello there.', startTime: 0, endTime: 0.9 },
    { id: 'seg-1', speaker: 'Speaker 2', text: 'Hi Anna.', startTime: 1.8, endTime: 2.6 },
    { id: 'seg-2', speaker: 'Speaker 1', text: 'Bye.', startTime: 65.9, endTime: 72.54 },
  ],
};
const recordingId = 'f5a0c9f4-7d5e-4a8e-9f1a-000000000001';

test.describe('the recordings library in the host', () => {
  test('stores audio bytes, rows and segments in tolmi.db, reads created_at as UTC, and deletes by cascade', async ({
    app,
    hostEnv,
  }) => {
    await appReady(app);
    expect(await app.execute<number>('return new Date(2026, 11, 16).getTimezoneOffset();')).toBe(
      300,
    );
    // Every byte value, so a text round trip or a lost high bit would show.
    const bytes = Array.from({ length: 256 * 3 }, (_, i) => (i * 7) % 256);
    const saved = await inPage<{ relativePath: string; fileSize: number }>(
      app,
      `const [id, bytes, transcription] = args;
       const stored = await audio.saveAudioBlob(id, new Blob([new Uint8Array(bytes)], { type: 'audio/mpeg' }));
       await database.saveRecording({ id, name: 'Recording 5:26:36 PM', duration: Math.trunc(transcription.duration),
         status: 'completed', source: 'upload', language: transcription.language,
         audioPath: stored.relativePath, fileSize: stored.fileSize });
       await database.saveTranscription(id, transcription);
       return stored;`,
      [recordingId, bytes, transcription],
    );
    expect(saved).toEqual({
      relativePath: `recordings/${recordingId}.webm`,
      fileSize: bytes.length,
    });

    const audioFile = join(hostEnv.appData, 'recordings', `${recordingId}.webm`);
    expect([...readFileSync(audioFile)]).toEqual(bytes);

    const db = join(hostEnv.appData, 'tolmi.db');
    expect(
      sqlite(
        db,
        'SELECT id, name, duration, typeof(duration), status, source, language, audio_path, file_size FROM recordings',
      ),
    ).toBe(
      `${recordingId}|Recording 5:26:36 PM|72|integer|completed|upload|en|recordings/${recordingId}.webm|768`,
    );
    expect(
      sqlite(
        db,
        'SELECT id, recording_id, full_text, language, duration, created_at FROM transcriptions',
      ),
    ).toBe(
      `${transcription.id}|${recordingId}|Hello there. Hi Anna. Bye.|en|72.54|2026-12-16T17:26:36.512Z`,
    );
    expect(
      sqlite(
        db,
        'SELECT id, speaker, start_time, end_time, sort_order FROM segments ORDER BY sort_order',
      ),
    ).toBe(
      [
        'seg-0|Speaker 1|0.0|0.9|0',
        'seg-1|Speaker 2|1.8|2.6|1',
        'seg-2|Speaker 1|65.9|72.54|2',
      ].join('\n'),
    );

    const createdAt = sqlite(db, 'SELECT created_at FROM recordings');
    expect(createdAt).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    const listed = await inPage<{ id: string; date: string }[]>(
      app,
      `return database.getRecordings();`,
    );
    expect(listed).toEqual([
      {
        id: recordingId,
        name: 'Recording 5:26:36 PM',
        date: `${createdAt.replace(' ', 'T')}.000Z`,
        duration: 72,
        status: 'completed',
        source: 'upload',
        language: 'en',
        audioUrl: `recordings/${recordingId}.webm`,
      },
    ]);
    const read = await inPage<unknown[]>(app, `return database.getAllTranscriptions();`);
    const { id, text, segments, language, duration } = transcription;
    expect(read).toEqual([
      { id, recordingId, text, segments, language, duration, createdAt: transcription.createdAt },
    ]);

    await inPage(
      app,
      `await audio.deleteAudioFile(args[0]); await database.deleteRecording(args[1]);`,
      [saved.relativePath, recordingId],
    );
    expect(existsSync(audioFile)).toBe(false);
    expect(
      sqlite(
        db,
        'SELECT (SELECT count(*) FROM recordings), (SELECT count(*) FROM transcriptions), (SELECT count(*) FROM segments)',
      ),
    ).toBe('0|0|0');
    // A file already gone is no error, and asks for no removal.
    await inPage(app, `await audio.deleteAudioFile(args[0]);`, [saved.relativePath]);
  });
});

async function saveDialog(env: NodeJS.ProcessEnv): Promise<string> {
  await expect
    .poll(() => xdotool(env, 'search', '--onlyvisible', '--name', '^Save File$'), {
      timeout: 15_000,
    })
    .not.toBe('');
  return xdotool(env, 'search', '--onlyvisible', '--name', '^Save File$').split('\n')[0];
}

function tableCounts(databasePath: string): string {
  return sqlite(
    databasePath,
    'SELECT (SELECT count(*) FROM recordings), (SELECT count(*) FROM transcriptions), (SELECT count(*) FROM segments)',
  );
}

test.describe('the upload road, export and delete in the host window', () => {
  test.use({ secrets: true });

  let standIn: ProviderStandIn;
  test.beforeAll(async () => {
    standIn = await startProviderStandIn({ apiKey: 'host-test-key' });
  });
  test.afterAll(() => standIn.stop());

  test('an uploaded file is stored with its bytes, exported through the save dialog, and deleted by cascade', async ({
    app,
    env,
    hostEnv,
  }) => {
    standIn.reset();
    standIn.use('custom', {
      status: 200,
      body: {
        text: 'Hello there. Hi Anna.',
        language: 'en',
        duration: 72.54,
        segments: [
          { id: 0, start: 0.0, end: 1.4, text: ' Hello there.' },
          { id: 1, start: 65.9, end: 72.54, text: ' Hi Anna.' },
        ],
      },
    });
    await appReady(app);
    const settings = {
      version: 2,
      models: [
        {
          id: 'local-model',
          name: 'Local server',
          providerType: 'custom',
          apiKey: standIn.apiKey,
          endpoint: standIn.endpoint('custom'),
          addedAt: '2026-12-16T09:00:00.000Z',
        },
      ],
      activeModelId: 'local-model',
      transcription: { language: 'en', speakerDetection: true },
      recording: { autoSave: true, outputDirectory: '~/Desktop/tolmi-recordings' },
    };
    await app.execute(`localStorage.setItem('tolmi-settings', arguments[0]);`, [
      JSON.stringify(settings),
    ]);
    await app.refresh();
    await app.waitFor(`return document.body.textContent.includes('Local server');`);

    // A picked MP3 is stored under the id with ".webm", its bytes unchanged.
    const bytes = [0x49, 0x44, 0x33, 0x04, 0x00, 0xff, 0xfb, 0x90, 0x00, 0x80, 0x7f];
    await app.execute(
      `const input = document.querySelector('input[type=file]');
       const picked = new DataTransfer();
       picked.items.add(new File([new Uint8Array(arguments[0])], 'talk.mp3', { type: 'audio/mpeg' }));
       input.files = picked.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      [bytes],
    );
    await app.waitFor(
      `return [...document.querySelectorAll('h3')].some((h) => h.textContent === 'Transcription');`,
      [],
      15_000,
    );

    const db = join(hostEnv.appData, 'tolmi.db');
    await expect.poll(() => existsSync(db) && tableCounts(db), { timeout: 15_000 }).toBe('1|1|2');
    const [id, duration, source, audioPath, fileSize] = sqlite(
      db,
      'SELECT id, duration, source, audio_path, file_size FROM recordings',
    ).split('|');
    expect([duration, source, audioPath, fileSize]).toEqual([
      '72',
      'upload',
      `recordings/${id}.webm`,
      String(bytes.length),
    ]);
    expect(sqlite(db, 'SELECT duration FROM transcriptions')).toBe('72.54');
    const audioFile = join(hostEnv.appData, 'recordings', `${id}.webm`);
    expect([...readFileSync(audioFile)]).toEqual(bytes);
    expect(standIn.requestsTo('custom')).toHaveLength(1);

    // Export: the real save dialog, the path typed without its extension.
    await app.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export').click();`,
    );
    const dialog = await saveDialog(env);
    xdotool(env, 'windowfocus', '--sync', dialog);
    xdotool(env, 'key', '--window', dialog, 'ctrl+a');
    xdotool(env, 'type', '--delay', '5', join(hostEnv.documents, 'talk'));
    xdotool(env, 'key', 'Return');
    const exported = join(hostEnv.documents, 'talk.txt');
    await expect.poll(() => existsSync(exported), { timeout: 15_000 }).toBe(true);
    expect(readFileSync(exported)).toEqual(
      Buffer.from('[00:00] Speaker 1: Hello there.\n\n[01:05] Speaker 1: Hi Anna.', 'utf8'),
    );

    // Delete from the History screen: the file goes, and the transcript and segments by cascade.
    await app.execute(`document.querySelector('a[href="/history"]').click();`);
    await app.waitFor(`return document.querySelector('button[aria-label="Delete recording"]');`);
    await app.execute(`document.querySelector('button[aria-label="Delete recording"]').click();`);
    await expect.poll(() => tableCounts(db), { timeout: 15_000 }).toBe('0|0|0');
    expect(existsSync(audioFile)).toBe(false);
    // The mirror is rewritten by the reload that follows the delete, a moment after the rows go.
    await expect
      .poll(
        async () =>
          JSON.parse(
            await app.execute<string>(`return localStorage.getItem('tolmi-recordings-cache');`),
          ) as unknown,
        { timeout: 15_000 },
      )
      .toEqual([]);
  });
});

test.describe('a long library in the host window', () => {
  const TRANSCRIPTS = 400;
  // The oldest transcript, last in the list, alone says this in one of its segments.
  const FAR_WORDS = 'the lighthouse key is under the mat';

  test('Transcriptions draws the boxes near the window, finds a segment far down and opens it', async ({
    app,
  }) => {
    await appReady(app);
    const numbers = `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${TRANSCRIPTS})`;
    await seedLibrary(app, [
      `${numbers} INSERT INTO recordings (id, name) SELECT 'rec-' || i, 'Recording ' || i FROM n`,
      `${numbers} INSERT INTO transcriptions (id, recording_id, full_text, language, duration, created_at)` +
        ` SELECT 'tr-' || i, 'rec-' || i, 'Transcript ' || i || ' of the weekly call', 'en', 60,` +
        ` strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-16 12:00:00', '-' || i || ' minutes') FROM n`,
      `${numbers}, s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j < 19)` +
        ' INSERT INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)' +
        " SELECT 'seg-' || i || '-' || j, 'tr-' || i, 'Speaker ' || (j % 2 + 1)," +
        ` CASE WHEN i = ${TRANSCRIPTS} AND j = 7 THEN '${FAR_WORDS}' ELSE 'Segment ' || j END, j * 3.0, j * 3.0 + 2, j FROM n, s`,
    ]);

    await app.click('aside a[href="/transcriptions"]');
    const headers = 'main button[aria-expanded]';
    const titles = `return [...document.querySelectorAll('${headers} p.truncate')].map((p) => p.textContent)`;
    await app.waitFor(`return document.querySelectorAll('${headers}').length > 0`, [], 20_000);
    const first = await app.execute<string[]>(titles);
    expect(first[0]).toBe('Transcript 1 of the weekly call');
    expect(first.length).toBeLessThan(60);

    // The search looks through every transcript's segments, the last one's included.
    const type = (value: string) =>
      app.execute(
        `const field = document.querySelector('main input[type="text"]');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[0]);
         field.dispatchEvent(new Event('input', { bubbles: true }));`,
        [value],
      );
    await type('LIGHTHOUSE KEY');
    await app.waitFor(`${titles}.length === 1`);
    expect(await app.execute<string[]>(titles)).toEqual([
      `Transcript ${TRANSCRIPTS} of the weekly call`,
    ]);
    await app.click(headers);
    await app.waitFor(
      `return [...document.querySelectorAll('main p')].some((p) => p.textContent === arguments[0])`,
      [FAR_WORDS],
    );

    // Cleared, the list is whole again; its end is reached by scrolling, with the box still open.
    await type('');
    await app.waitFor(`${titles}[0] === 'Transcript 1 of the weekly call'`);
    await app.execute(`window.scrollTo(0, document.documentElement.scrollHeight)`);
    await app.waitFor(
      `const last = [...document.querySelectorAll('${headers}')].pop();
       return last?.textContent.includes(arguments[0]) && last.getAttribute('aria-expanded') === 'true'
         && last.getBoundingClientRect().top < innerHeight;`,
      [`Transcript ${TRANSCRIPTS} of the weekly call`],
    );
  });
});
