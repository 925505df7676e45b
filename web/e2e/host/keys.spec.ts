// API keys in the real window. Without a Secret Service (the fixtures' default: no session bus)
// the key store refuses, and the user learns so where the key was typed, while every other
// setting is kept across a restart of the app. With one, two data folders on the same keyring
// keep each other's keys.
import { execFileSync } from 'node:child_process';
import { WebDriverSession } from '../../test/webdriver';
import { automationBinary, expect, test } from './fixtures';
import { addFirstModel, appReady, click, goTo, startAgain, waitForText } from './road-helpers';

const KEY = 'sk-keys-without-keyring-5d2a';
const NOT_KEPT = "This API key could not be kept in the system's key store.";
const SCHEMA = 'com.tolmi.app.ApiKey';

const mainText = (app: WebDriverSession) =>
  app.execute<string>(`return document.querySelector('main').textContent;`);

test('without a Secret Service, the card says the key was not kept and "Saved!" never shows', async ({
  app,
  driver,
}) => {
  await appReady(app);
  await addFirstModel(app, { type: 'OpenAI', name: 'Work', apiKey: KEY });
  await waitForText(app, NOT_KEPT);
  expect(await mainText(app)).not.toContain(KEY);

  await click(app, 'Transcription', '[role=tab]');
  await app.execute(
    `const select = document.querySelector('main select');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'fr');
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await click(app, 'Save Settings');
  // The save is over once a load behind it is; the button has had its chance to change by then.
  await app.executeAsync(`const done = arguments[0]; setTimeout(done, 500);`);
  expect(await mainText(app)).toContain('Save Settings');
  expect(await mainText(app)).not.toContain('Saved!');

  // Start the app again: the entry and the language are kept, the key (never stored) is not.
  await startAgain(app, driver, async (again) => {
    await goTo(again, 'Settings');
    await waitForText(again, 'No API Key');
    expect(await mainText(again)).toContain('Work');
    await click(again, 'Transcription', '[role=tab]');
    expect(await again.execute(`return document.querySelector('main select').value;`)).toBe('fr');
  });
});

test.describe('two data folders on one keyring', () => {
  test.use({ secrets: true });

  test("a save in one never deletes the other's keys, nor a key stored before folders were named", async ({
    app,
    driver,
    env,
    otherProfile,
  }) => {
    const secretTool = (args: string[], input?: string) =>
      execFileSync('secret-tool', args, {
        env,
        input,
        encoding: 'utf8',
        stdio: ['pipe', 'pipe', 'ignore'],
      });
    const storedItems = () => secretTool(['search', '--all', 'xdg:schema', SCHEMA]);

    // The first profile keeps a key; the item stands as an earlier release stored it, named by
    // the entry's id alone.
    await appReady(app);
    await addFirstModel(app, { type: 'OpenAI', name: 'Work', apiKey: 'sk-first-profile-1a2b' });
    await waitForText(app, 'Connected');
    const id = await app.waitFor<string>(
      `const record = JSON.parse(localStorage.getItem('tolmi-settings') || 'null');
       return record && record.models[0] && record.models[0].id;`,
    );
    secretTool(['clear', 'xdg:schema', SCHEMA, 'id', id]);
    secretTool(
      ['store', '--label=Tolmi API key', 'xdg:schema', SCHEMA, 'id', id],
      'sk-first-profile-1a2b',
    );

    // The second profile adds a model and saves: its own key goes in, the first one's stays.
    const other = await WebDriverSession.create(otherProfile.driver.url, {
      binary: automationBinary,
    });
    try {
      await appReady(other);
      await addFirstModel(other, { type: 'Deepgram', name: 'Other', apiKey: 'dg-second-profile' });
      await waitForText(other, 'Connected');
      await click(other, 'Save Settings');
      await waitForText(other, 'Saved!');
      // A second save: the first one's look at the keyring is over once this one is.
      await click(other, 'Save Settings');
      await waitForText(other, 'Saved!');
    } finally {
      await other.delete().catch(() => {});
    }
    expect(storedItems()).toContain('sk-first-profile-1a2b');
    expect(storedItems()).toContain('dg-second-profile');

    // The first profile again: its key is there, read from the item of the earlier form.
    await startAgain(app, driver, async (first) => {
      await goTo(first, 'Settings');
      await waitForText(first, 'Connected');
      expect(await mainText(first)).not.toContain('No API Key');
      await click(first, 'Save Settings');
      await waitForText(first, 'Saved!');
    });
    expect(storedItems()).toContain('dg-second-profile');
  });
});
