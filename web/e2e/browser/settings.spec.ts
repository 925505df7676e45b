import type { Page } from '@playwright/test';
import { startProviderStandIn } from '../../test/provider-stand-in';
import { sendProvidersToStandIn } from '../../test/provider-stand-in/playwright';
import { makeSpeechWav } from '../../test/speech';
import { expect, test } from './fixtures';

const KEY = 'sk_e2e_4f9c2a7d1b3e8f6a0c5d9e2b7a4f1c3d';

/**
 * Everything the origin keeps: web storage, cookies, and every value of every IndexedDB store,
 * with bytes written out as hex and keys of WebCrypto described by their properties.
 */
async function originStorage(page: Page): Promise<string> {
  return page.evaluate(async () => {
    const hex = (bytes: Uint8Array) =>
      Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    const plain = (value: unknown): unknown => {
      if (value instanceof ArrayBuffer) return { bytes: hex(new Uint8Array(value)) };
      if (ArrayBuffer.isView(value))
        return { bytes: hex(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) };
      if (value instanceof CryptoKey)
        return {
          cryptoKey: value.type,
          extractable: value.extractable,
          algorithm: value.algorithm,
        };
      if (Array.isArray(value)) return value.map(plain);
      if (value && typeof value === 'object') {
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
      }
      return value;
    };
    const request = <T>(req: IDBRequest<T>) =>
      new Promise<T>((resolve, reject) => {
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
    const databases: Record<string, unknown> = {};
    for (const info of await indexedDB.databases()) {
      if (!info.name) continue;
      const db = await request(indexedDB.open(info.name));
      const stores: Record<string, unknown> = {};
      for (const name of Array.from(db.objectStoreNames)) {
        const store = db.transaction(name).objectStore(name);
        stores[name] = {
          keys: plain(await request(store.getAllKeys())),
          values: plain(await request(store.getAll())),
        };
      }
      db.close();
      databases[info.name] = stores;
    }
    const dump = (storage: Storage) =>
      Object.fromEntries(
        Array.from({ length: storage.length }, (_, i) => storage.key(i) ?? '').map((k) => [
          k,
          storage.getItem(k),
        ]),
      );
    return JSON.stringify({
      localStorage: dump(localStorage),
      sessionStorage: dump(sessionStorage),
      cookies: document.cookie,
      indexedDB: databases,
    });
  });
}

/** The forms a key's text could take in the dump: as is, as hex of its bytes, in base64. */
function traces(secret: string): string[] {
  const bytes = Buffer.from(secret, 'utf8');
  return [secret, bytes.toString('hex'), bytes.toString('base64').replace(/=+$/, '')];
}

async function expectNoTraceOf(page: Page, secret: string) {
  const storage = await originStorage(page);
  for (const trace of traces(secret)) expect(storage).not.toContain(trace);
  return storage;
}

test.describe('settings in the browser', () => {
  test('a key added on the Settings screen survives a reload and is kept nowhere in clear', async ({
    page,
  }) => {
    await page.goto('/settings');
    await page.getByRole('button', { name: 'Add Your First Model' }).click();
    await page.getByRole('button', { name: /^ElevenLabs/ }).click();
    await page.getByLabel('Model Name').fill('Studio');
    await page.getByLabel('API Key', { exact: true }).fill(KEY);
    await page.getByRole('dialog').getByRole('button', { name: 'Add Model' }).click();
    await expect(page.getByText('Connected')).toBeVisible();
    // The record lands once its key is in the encrypted store, a moment after the card shows.
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem('tolmi-settings') ?? ''))
      .toContain('"name":"Studio"');

    await page.reload();
    const card = page.locator('.card', { has: page.getByRole('heading', { name: 'Studio' }) });
    await expect(card.getByText('Connected')).toBeVisible();
    await expect(card.getByText('*'.repeat(24), { exact: true })).toBeVisible();
    await expect(card).not.toContainText(KEY);

    const storage = JSON.parse(await expectNoTraceOf(page, KEY)) as {
      localStorage: Record<string, string>;
      indexedDB: Record<string, Record<string, { values: unknown[] }>>;
    };
    const record = JSON.parse(storage.localStorage['tolmi-settings']) as { models: object[] };
    expect(record.models).toEqual([expect.not.objectContaining({ apiKey: expect.anything() })]);
    // The sealed key is there, under a wrapping key that cannot leave the browser.
    expect(storage.indexedDB['tolmi-secrets'].secrets.values).toHaveLength(1);
    expect(storage.indexedDB['tolmi-secrets']['wrapping-keys'].values).toEqual([
      expect.objectContaining({ cryptoKey: 'secret', extractable: false }),
    ]);
  });

  test('a key stored in clear by an earlier release moves out of web storage on the first load', async ({
    page,
  }) => {
    await page.goto('/settings');
    await page.evaluate((key) => {
      localStorage.setItem('tolmi-api-key', key);
      localStorage.setItem('ostrel-language', 'de');
    }, KEY);
    await page.reload();

    const card = page.locator('.card', {
      has: page.getByRole('heading', { name: 'ElevenLabs Scribe' }),
    });
    await expect(card.getByText('Connected')).toBeVisible();
    // The clear copy leaves web storage once the encrypted store holds the key, a moment after
    // the card shows.
    await expect
      .poll(async () => {
        const storage = await originStorage(page);
        return traces(KEY).filter((trace) => storage.includes(trace));
      })
      .toEqual([]);

    await page.reload();
    await expect(card.getByText('Connected')).toBeVisible();
    await page.getByRole('tab', { name: 'Transcription' }).click();
    await expect(page.getByLabel('Default Language')).toHaveValue('de');
  });

  test.describe('with a key store that refuses', () => {
    // The encrypted store cannot open its database while the page's session says so; the flag
    // lives in session storage so that it holds across reloads until the test lifts it.
    test.beforeEach(async ({ page }) => {
      await page.addInitScript(() => {
        const open = indexedDB.open.bind(indexedDB);
        indexedDB.open = (...args: Parameters<IDBFactory['open']>) => {
          if (sessionStorage.getItem('key-store-works') === null) {
            throw new DOMException('The key store is locked', 'InvalidStateError');
          }
          return open(...args);
        };
      });
    });

    test('every setting is kept, the key is named where it was typed, and a converted key keeps its entry', async ({
      page,
    }) => {
      const notKept = "This API key could not be kept in the system's key store.";
      await page.goto('/settings');
      await page.evaluate(() => {
        localStorage.setItem('tolmi-api-key', 'sk_legacy_secret');
        localStorage.setItem('tolmi-language', 'de');
      });
      await page.reload();
      await expect(page.getByRole('heading', { name: 'ElevenLabs Scribe' })).toBeVisible();

      await page.getByRole('button', { name: 'Add Model' }).click();
      await page.getByRole('button', { name: /^OpenAI/ }).click();
      await page.getByLabel('Model Name').fill('Work');
      await page.getByLabel('API Key', { exact: true }).fill(KEY);
      await page.getByRole('dialog').getByRole('button', { name: 'Add Model' }).click();
      const work = page.locator('.card', { has: page.getByRole('heading', { name: 'Work' }) });
      await expect(work.getByRole('alert')).toHaveText(notKept);
      await work.getByRole('button', { name: 'Set Active' }).click();
      await page.getByRole('tab', { name: 'Transcription' }).click();
      await page.getByLabel('Default Language').selectOption('fr');
      await page.getByRole('button', { name: 'Save Settings' }).click();
      const stored = (): Promise<{
        models: { id: string; name: string }[];
        activeModelId: string;
      }> => page.evaluate(() => JSON.parse(localStorage.getItem('tolmi-settings') ?? 'null'));
      await expect.poll(stored).toMatchObject({ transcription: { language: 'fr' } });
      await expect(page.getByRole('button', { name: 'Save Settings' })).toBeVisible();
      await expect(page.getByRole('button', { name: 'Saved!' })).toHaveCount(0);

      // Home and back, then a new run of the page: the changes are there, and the converted
      // entry keeps its id.
      const { models, activeModelId } = await stored();
      expect(models.map((m) => m.name)).toEqual(['ElevenLabs Scribe', 'Work']);
      expect(activeModelId).toBe(models[1].id);
      await page.getByRole('link', { name: 'Home' }).click();
      await expect(page.getByRole('combobox', { name: 'Model' })).toHaveValue(models[1].id);
      await page.getByRole('link', { name: 'Settings' }).click();
      await expect(work.getByRole('alert')).toHaveText(notKept);
      await page.reload();
      await expect(page.getByRole('heading', { name: 'Work' })).toBeVisible();
      await expect(work.getByText('No API Key', { exact: true })).toBeVisible();
      await page.getByRole('tab', { name: 'Transcription' }).click();
      await expect(page.getByLabel('Default Language')).toHaveValue('fr');
      expect((await stored()).models.map((m) => m.id)).toEqual(models.map((m) => m.id));

      // Once the store works, the converted key moves in and leaves no clear copy.
      await page.evaluate(() => sessionStorage.setItem('key-store-works', 'yes'));
      await page.reload();
      const scribe = page.locator('.card', {
        has: page.getByRole('heading', { name: 'ElevenLabs Scribe' }),
      });
      await expect(scribe.getByText('Connected')).toBeVisible();
      await page.getByRole('button', { name: 'Save Settings' }).click();
      await expect(page.getByRole('button', { name: 'Saved!' })).toBeVisible();
      await expectNoTraceOf(page, 'sk_legacy_secret');
      await page.reload();
      await expect(scribe.getByText('Connected')).toBeVisible();
    });
  });
});

test('a custom entry without a key is made active and transcribes on Home with no authorization header', async ({
  page,
}) => {
  const standIn = await startProviderStandIn({ apiKey: KEY });
  try {
    await sendProvidersToStandIn(page, standIn);
    const add = async (type: RegExp, name: string, key: string) => {
      await page.getByRole('button', { name: 'Add Model' }).click();
      await page.getByRole('button', { name: type }).click();
      await page.getByLabel('Model Name').fill(name);
      if (key !== '') await page.getByLabel('API Key', { exact: true }).fill(key);
      await page.getByRole('dialog').getByRole('button', { name: 'Add Model' }).click();
    };
    await page.goto('/settings');
    await add(/^ElevenLabs/, 'Studio', KEY);
    await add(/^OpenAI/, 'No key', '');
    await add(/^Custom/, 'Local', '');
    const card = (name: string) =>
      page.locator('.card', { has: page.getByRole('heading', { name }) });
    // Every other type still needs its key.
    await expect(card('No key').getByText('No API Key', { exact: true })).toBeVisible();
    await expect(card('No key').getByRole('button', { name: 'Set Active' })).toHaveCount(0);
    await card('Local').getByRole('button', { name: 'Set Active' }).click();
    await expect(card('Local').getByText('Active', { exact: true })).toBeVisible();

    await page.getByRole('link', { name: 'Home' }).click();
    await expect(page.getByRole('combobox', { name: 'Model' })).toHaveValue(
      await page.evaluate(
        () => JSON.parse(localStorage.getItem('tolmi-settings') ?? '{}').activeModelId,
      ),
    );
    await page
      .getByTestId('audio-file-input')
      .setInputFiles(makeSpeechWav('Local servers speak too.'));
    await expect(page.getByRole('heading', { name: 'Transcription' })).toBeVisible({
      timeout: 20_000,
    });
    const [request] = standIn.requestsTo('custom');
    expect(standIn.requests).toHaveLength(1);
    expect(request.problems).toEqual([]);
    expect(request.headers).not.toHaveProperty('authorization');
  } finally {
    await standIn.stop();
  }
});
