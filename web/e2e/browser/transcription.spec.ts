import type { Page } from '@playwright/test';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Rolldown } from 'vite';
import {
  ASSEMBLYAI_TEXT,
  DEEPGRAM_TEXT,
  ELEVENLABS_TEXT,
  OPENAI_TEXT,
  startProviderStandIn,
  type ProviderStandIn,
} from '../../test/provider-stand-in';
import { routeProvidersToStandIn } from '../../test/provider-stand-in/playwright';
import type { transcribeWithModel } from '../../src/transcription/transcribe';
import { expect, test } from './fixtures';

// The clients run in Chromium, so the requests are the browser's own: its multipart encoder, its
// Blob bodies, and its CORS rules between the page's origin and the provider's.

let clientBundle: Promise<string> | undefined;
function bundleClients(): Promise<string> {
  clientBundle ??= (async () => {
    const entry = fileURLToPath(new URL('../../src/transcription/transcribe.ts', import.meta.url));
    const outputs = (await build({
      configFile: false,
      logLevel: 'silent',
      build: {
        write: false,
        emptyOutDir: false,
        minify: false,
        lib: { entry, formats: ['iife'], name: 'TolmiTranscription', fileName: 'clients' },
      },
    })) as Rolldown.RolldownOutput[];
    return outputs[0].output[0].code;
  })();
  return clientBundle;
}

interface Outcome {
  rows?: [string, string, number, number][];
  text?: string;
  error?: string;
}

/** Loads the clients into the built page and transcribes a small WebM blob with one entry. */
async function transcribeInPage(
  page: Page,
  entry: { providerType: string; endpoint: string },
  apiKey: string,
  diarize: boolean,
): Promise<Outcome> {
  await page.goto('/nowhere');
  await page.addScriptTag({ content: await bundleClients() });
  return page.evaluate(
    async ({ entry, apiKey, diarize }) => {
      const clients = (
        window as unknown as Record<string, { transcribeWithModel: typeof transcribeWithModel }>
      ).TolmiTranscription;
      const audio = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x42, 0x86])], {
        type: 'audio/webm;codecs=opus',
      });
      try {
        const t = await clients.transcribeWithModel(audio, apiKey, diarize, entry);
        return {
          text: t.text,
          rows: t.segments.map((s): [string, string, number, number] => [
            s.speaker,
            s.text,
            s.startTime,
            s.endTime,
          ]),
        };
      } catch (error) {
        return { error: (error as Error).message };
      }
    },
    { entry, apiKey, diarize },
  );
}

let standIn: ProviderStandIn;
test.beforeAll(async () => {
  standIn = await startProviderStandIn({ apiKey: 'browser-key' });
});
test.afterAll(() => standIn.stop());

test.describe('through the catalogue hosts, routed to the stand-in', () => {
  test.describe.configure({ mode: 'serial' });
  test.beforeEach(async ({ page }) => {
    standIn.reset();
    standIn.use('assemblyai', 'completed-at-once');
    await routeProvidersToStandIn(page, standIn);
  });

  const cases = [
    {
      type: 'elevenlabs',
      text: ELEVENLABS_TEXT,
      rows: [
        ['Speaker 1', 'Hello there.', 0, 0.9],
        ['Speaker 2', 'Hi Anna.', 1, 2.9],
      ],
    },
    {
      type: 'openai',
      text: OPENAI_TEXT,
      rows: [
        ['Speaker 1', 'Hello there.', 0, 1.9],
        ['Speaker 1', 'How are you today?', 2, 4.8],
      ],
    },
    {
      type: 'deepgram',
      text: DEEPGRAM_TEXT,
      rows: [
        ['Speaker 1', 'Hello there.', 0.08, 0.9],
        ['Speaker 2', 'Hi Anna.', 1.8, 2.6],
      ],
    },
    {
      type: 'assemblyai',
      text: ASSEMBLYAI_TEXT,
      rows: [
        ['Speaker 1', 'Hello there.', 0.08, 0.9],
        ['Speaker 2', 'Hi Anna.', 1.8, 2.6],
        ['Speaker 1', 'Bye.', 3, 3.3],
      ],
    },
  ];
  for (const { type, text, rows } of cases) {
    test(`a "${type}" entry with its default endpoint`, async ({ page }) => {
      const defaults: Record<string, string> = {
        elevenlabs: '',
        openai: 'https://api.openai.com/v1/audio/transcriptions',
        deepgram: 'https://api.deepgram.com/v1/listen',
        assemblyai: 'https://api.assemblyai.com/v2/transcript',
      };
      const outcome = await transcribeInPage(
        page,
        { providerType: type, endpoint: defaults[type] },
        'browser-key',
        true,
      );
      expect(outcome).toEqual({ text, rows });
      expect(standIn.requests.map((r) => [r.provider, r.problems])).toEqual(
        standIn.requests.map(() => [type, []]),
      );
    });
  }

  test('the ElevenLabs form as Chromium encodes it', async ({ page }) => {
    await transcribeInPage(
      page,
      { providerType: 'elevenlabs', endpoint: '' },
      'browser-key',
      false,
    );
    const [request] = standIn.requests;
    expect(request.headers['xi-api-key']).toBe('browser-key');
    expect(request.parts?.map((p) => [p.name, p.filename ?? p.value, p.contentType])).toEqual([
      ['file', 'recording.webm', 'audio/webm;codecs=opus'],
      ['model_id', 'scribe_v2', undefined],
      ['timestamps_granularity', 'word', undefined],
    ]);
  });

  test('a refusal shows the status and the body', async ({ page }) => {
    standIn.use('elevenlabs', 'unauthorized');
    const outcome = await transcribeInPage(
      page,
      { providerType: 'elevenlabs', endpoint: '' },
      'browser-key',
      true,
    );
    expect(outcome).toEqual({
      error:
        'Transcription failed: 401 - {"detail":{"status":"invalid_api_key","message":"Invalid API key"}}',
    });
  });
});

test.describe('a custom entry pointed at a server of another origin', () => {
  test('that allows cross-origin requests transcribes after a real preflight', async ({ page }) => {
    standIn.reset();
    const outcome = await transcribeInPage(
      page,
      { providerType: 'custom', endpoint: standIn.endpoint('custom') },
      'browser-key',
      false,
    );
    expect(outcome.rows).toEqual([
      ['Speaker 1', 'Local servers', 0, 1.4],
      ['Speaker 1', 'speak too.', 1.4, 3.1],
    ]);
  });

  test('that refuses them fails naming it, and says what a plain browser cannot do', async ({
    page,
  }) => {
    const strict = await startProviderStandIn({ apiKey: 'browser-key', cors: false });
    try {
      const endpoint = strict.endpoint('custom');
      const outcome = await transcribeInPage(
        page,
        { providerType: 'custom', endpoint },
        'browser-key',
        false,
      );
      expect(outcome).toEqual({
        error:
          `Transcription failed: could not reach Custom / Self-Hosted at ${endpoint}. In a plain browser this ` +
          'also happens when the service refuses cross-origin requests; the desktop app can reach it.',
      });
    } finally {
      await strict.stop();
    }
  });
});

test.describe('a picked file that cannot be sent', () => {
  // Picked through a real file input, so the File is Chromium's own, backed by the file on disk.
  const cases = [
    {
      name: 'an empty file',
      file: 'silence.wav',
      bytes: 0,
      remove: false,
      error:
        'Transcription failed: the file "silence.wav" is empty (0 bytes); there is no sound to transcribe',
    },
    {
      name: 'a file deleted after it was picked',
      file: 'gone.wav',
      bytes: 64,
      remove: true,
      error:
        'Transcription failed: the file "gone.wav" could not be read; check that it still exists and may be opened, then pick it again',
    },
  ];
  for (const { name, file, bytes, remove, error } of cases) {
    test(`${name} fails naming it, and nothing is sent`, async ({ page }) => {
      standIn.reset();
      const folder = await mkdtemp(path.join(tmpdir(), 'tolmi-pick-'));
      try {
        const picked = path.join(folder, file);
        await writeFile(picked, Buffer.alloc(bytes, 1));
        await page.goto('/nowhere');
        await page.addScriptTag({ content: await bundleClients() });
        await page.evaluate(() => {
          const input = document.createElement('input');
          input.type = 'file';
          input.id = 'pick';
          document.body.append(input);
        });
        await page.setInputFiles('#pick', picked);
        // Home takes the File from the input as soon as it is picked, as this does.
        expect(
          await page.evaluate(
            () => document.querySelector<HTMLInputElement>('#pick')?.files?.[0]?.size,
          ),
        ).toBe(bytes);
        if (remove) await rm(picked);
        const outcome = await page.evaluate(
          async (entry) => {
            const clients = (
              window as unknown as Record<
                string,
                { transcribeWithModel: typeof transcribeWithModel }
              >
            ).TolmiTranscription;
            const input = document.querySelector<HTMLInputElement>('#pick');
            try {
              await clients.transcribeWithModel(
                input?.files?.[0] ?? new Blob(),
                'browser-key',
                true,
                entry,
              );
              return 'sent';
            } catch (failure) {
              return (failure as Error).message;
            }
          },
          { providerType: 'custom', endpoint: standIn.endpoint('custom') },
        );
        expect(outcome).toBe(error);
        expect(standIn.requests).toEqual([]);
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
    });
  }
});
