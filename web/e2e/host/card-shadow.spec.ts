/*
 * The list cards' shadow in the real window, against the two blurred shadows it is a picture of:
 * the cards of Recordings and History are drawn with the picture and then with the theme's card
 * shadow itself, every transition at its end, and the window is grabbed around a card. No colour
 * channel may differ by more than 3 of 255 (on the anti-aliased rims: from what the reference shows
 * within a pixel), at rest and under the pointer, where the hover shadow takes over.
 */
import { test, expect } from './fixtures';
import { grabAround, largestDifference, pointerTo, TICK_ID, TICK_STYLE, type Box, type Crop } from './frames';
import { seedLibrary } from './road-helpers';
import type { WebDriverSession } from '../../test/webdriver';

// The shadows as the card class and the hover utility draw them, unlayered so that they win.
const REFERENCE_STYLE = `
  .shadow-reference.list-card { box-shadow: var(--shadow-card); }
  .shadow-reference.list-card:hover { box-shadow: var(--shadow-md); }
  .shadow-reference.list-card::before, .shadow-none.list-card::before { display: none; }
  .shadow-none.list-card { box-shadow: none; }
`;

const SEED = [
  `INSERT INTO recordings (id, name, created_at, duration, status, source, language, audio_path, file_size)
   VALUES ('rec-1', 'Weekly sync', datetime('now', '-1 day'), 95, 'completed', 'microphone', 'en', 'recordings/rec-1.webm', 4096),
          ('rec-2', 'Interview', datetime('now', '-2 days'), 1800, 'error', 'upload', 'en', 'recordings/rec-2.webm', 4096),
          ('rec-3', 'Notes', datetime('now', '-3 days'), 30, 'completed', 'both', 'de', 'recordings/rec-3.webm', 4096)`,
];

// Draws every list card with `look` ("drawn": its own picture; "shadow-reference"; "shadow-none"),
// every transition at its end, and answers the second card's box once drawn.
const SHOW = `
  const [look, done] = arguments;
  const cards = Array.from(document.querySelectorAll('main .list-card'));
  for (const card of cards) {
    card.classList.toggle('shadow-reference', look === 'shadow-reference');
    card.classList.toggle('shadow-none', look === 'shadow-none');
  }
  for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
  // Drawing without compositing, a finished transition may leave its last frame's pixels around
  // the card: hiding the list for a frame repaints all of it.
  const list = cards[0].parentElement.parentElement;
  list.style.visibility = 'hidden';
  requestAnimationFrame(() => {
    list.style.visibility = '';
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const box = cards[1].getBoundingClientRect();
      done({ x: box.x, y: box.y, width: box.width, height: box.height });
    }));
  });
`;

// The hover shadow reaches 4 + 12 pixels below the card.
const MARGIN = 20;

async function grab(app: WebDriverSession, look: string): Promise<Crop> {
  return grabAround(app, await app.executeAsync<Box>(SHOW, [look]), MARGIN);
}

// History first: it reads the library again on each visit, which brings the rows put in after
// the app's first load to Recordings too.
const SCREENS = [
  { href: '/history', title: 'History' },
  { href: '/recordings', title: 'Recordings' },
];

test.describe('the list cards shadow', () => {
  test('looks as the blurred card shadow did, at rest and under the pointer, on History and Recordings', async ({ app }) => {
    test.setTimeout(180_000);
    await app.waitFor(`return !!window.__TOLMI_HOST__ && document.querySelector('main h1')?.textContent === 'Welcome back'`, [], 20_000);
    await seedLibrary(app, SEED);
    await app.execute(
      `const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);
       const tick = document.createElement('div'); tick.id = arguments[1]; document.body.append(tick); return null;`,
      [REFERENCE_STYLE + TICK_STYLE, TICK_ID],
    );
    for (const screen of SCREENS) {
      await app.execute(`document.querySelector('aside a[href="' + arguments[0] + '"]').click(); return null;`, [screen.href]);
      await app.waitFor(
        `return document.querySelector('main h1')?.textContent === arguments[0] && document.querySelectorAll('main .list-card').length === 3`,
        [screen.title],
        20_000,
      );
      await pointerTo(app, 'viewport', 1, 1);
      const bare = await grab(app, 'shadow-none');
      const rest = await grab(app, 'drawn');
      const restReference = await grab(app, 'shadow-reference');
      // The comparison sees a shadow at all.
      expect(largestDifference(restReference, bare).value, `${screen.title}: the shadow shows`).toBeGreaterThan(5);
      const atRest = largestDifference(rest, restReference);
      expect(atRest.value, `${screen.title} at rest: channel differs by ${atRest.value} at (${atRest.x}, ${atRest.y})`).toBeLessThanOrEqual(3);

      await pointerTo(app, await app.find('main .list-card:nth-of-type(1)'));
      await pointerTo(app, 'viewport', 0, 0);
      const second = await app.execute<Box>(`const b = document.querySelectorAll('main .list-card')[1].getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height };`);
      await pointerTo(app, 'viewport', Math.round(second.x + second.width / 2), Math.round(second.y + second.height / 2));
      expect(await app.execute<boolean>(`return document.querySelectorAll('main .list-card')[1].matches(':hover')`), screen.title).toBe(true);
      const hover = await grab(app, 'drawn');
      const hoverReference = await grab(app, 'shadow-reference');
      const underPointer = largestDifference(hover, hoverReference);
      expect(underPointer.value, `${screen.title} under the pointer: channel differs by ${underPointer.value} at (${underPointer.x}, ${underPointer.y})`).toBeLessThanOrEqual(3);
    }
  });
});
