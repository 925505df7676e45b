// API keys in the real window when the session has no Secret Service (the fixtures' default: no
// session bus): the key store refuses, and the user learns so where the key was typed, while every
// other setting is kept across a restart of the app.
import { WebDriverSession } from '../../test/webdriver';
import { automationBinary, expect, test } from './fixtures';
import { addFirstModel, appReady, click, goTo, waitForText } from './road-helpers';

const KEY = 'sk-keys-without-keyring-5d2a';
const NOT_KEPT = "This API key could not be kept in the system's key store.";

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
  await app.delete();
  const again = await WebDriverSession.create(driver.url, { binary: automationBinary });
  try {
    await appReady(again);
    await goTo(again, 'Settings');
    await waitForText(again, 'No API Key');
    expect(await mainText(again)).toContain('Work');
    await click(again, 'Transcription', '[role=tab]');
    expect(await again.execute(`return document.querySelector('main select').value;`)).toBe('fr');
  } finally {
    await again.delete().catch(() => {});
  }
});
