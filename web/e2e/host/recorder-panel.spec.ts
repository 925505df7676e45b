/*
 * The recorder panel while recording, in the real window, against the panel as it was drawn
 * before its level-bar row and its clock were sized and contained: the same level bars at every
 * paused time of their animation and the same clock. With every animation paused at the same
 * time, the window is grabbed once with the panel as it is and once with the containment taken
 * off; around the bars and the clock no colour channel may differ by more than 3 of 255 (on
 * anti-aliased rims: from what the reference shows within a pixel).
 */
import { decodePng } from '../../../host/tools/png.mjs';
import type { WebDriverSession } from '../../test/webdriver';
import { crop, largestDifference, TICK_ID, TICK_STYLE, type Box, type Crop } from './frames';
import { test, expect } from './fixtures';

// Through a whole cycle of 1.2 s, in which each bar rises and falls once.
const TIMES_MS = [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100];
const MARGIN = 12;

// The panel as it was: the row and the clock sized by their content, without containment.
const AS_BEFORE = `
  const row = document.querySelector('.waveform-bar').parentElement;
  row.classList.remove('w-9', 'contain-strict');
  const clock = document.querySelector('[role="timer"]');
  clock.classList.remove('h-10', 'contain-strict');
  clock.style.width = '';
`;

// Shows the panel as it is or as it was, with every animation paused at `time`; answers the box
// of the bars' row and of the clock, and the clock's text, once drawn.
const PAUSE_AT = `
  const [reference, time, asBefore, done] = arguments;
  const panel = document.querySelector('.waveform-bar').closest('.flex-col');
  // React owns these nodes: only their classes and style change, and they are put back.
  const row = document.querySelector('.waveform-bar').parentElement;
  const clock = document.querySelector('[role="timer"]');
  window.__rowClass ??= row.className;
  window.__clockClass ??= clock.className;
  window.__clockStyle ??= clock.getAttribute('style');
  row.className = window.__rowClass;
  clock.className = window.__clockClass;
  clock.setAttribute('style', window.__clockStyle);
  if (reference) new Function(asBefore)();
  for (const animation of document.getAnimations()) {
    if (animation.effect?.target?.id === '${TICK_ID}') continue;
    animation.pause();
    animation.currentTime = time;
  }
  // A paused animation moved to another time repaints where it now is, not always where it was
  // (drawing without compositing): hiding the panel for a frame repaints all of it.
  panel.style.visibility = 'hidden';
  requestAnimationFrame(() => {
    panel.style.visibility = '';
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const box = (element) => { const r = element.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      done({ row: box(row), clock: box(clock), text: clock.textContent });
    }));
  });
`;

interface Grab {
  bars: Crop;
  clock: Crop;
  text: string;
}

interface Shown {
  row: Box;
  clock: Box;
  text: string;
}

async function show(app: WebDriverSession, reference: boolean, time: number): Promise<{ shown: Shown; shot: Crop }> {
  const shown = await app.executeAsync<Shown>(PAUSE_AT, [reference, time, AS_BEFORE]);
  return { shown, shot: decodePng(await app.screenshot()) };
}

/** The panel as it is and as it was at `time`, both cut out where the panel as it is shows them. */
async function pair(app: WebDriverSession, time: number): Promise<[Grab, Grab]> {
  const drawn = await show(app, false, time);
  const reference = await show(app, true, time);
  expect(reference.shown.text).toBe(drawn.shown.text);
  const cut = ({ shot }: { shot: Crop }): Grab => ({
    bars: crop(shot, drawn.shown.row, MARGIN),
    clock: crop(shot, drawn.shown.clock, MARGIN),
    text: drawn.shown.text,
  });
  return [cut(drawn), cut(reference)];
}

test.describe('the recorder panel while recording', () => {
  test.use({ pulseAudio: true });

  test('draws the level bars at every paused time and the clock as the uncontained panel did', async ({ app }) => {
    test.setTimeout(180_000);
    await app.waitFor(`return document.querySelector('main h1')?.textContent === 'Welcome back' && !!document.querySelector('button[aria-label="Start recording"]')`, [], 20_000);
    // The devices are listed before the user starts, as on a first look at the page.
    await app.waitFor(`return document.querySelector('main select option') !== null`, [], 20_000);
    await app.click('button[aria-label="Start recording"]');
    await app.waitFor(`return document.querySelectorAll('.waveform-bar').length === 5 && !!document.querySelector('[role="timer"]')`, [], 20_000);
    // The clock stops where it is (it counts from the page's time), so both grabs show the same.
    await app.waitFor(`return /^00:0[1-9]$/.test(document.querySelector('[role="timer"]').textContent)`, [], 10_000);
    await app.execute(
      `const now = Date.now(); Date.now = () => now;
       const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);
       const tick = document.createElement('div'); tick.id = arguments[1]; document.body.append(tick);
       document.querySelector('[role="timer"]').scrollIntoView({ block: 'center' }); return null;`,
      [TICK_STYLE, TICK_ID],
    );

    const [rest] = await pair(app, 0);
    for (const time of TIMES_MS) {
      const [drawn, reference] = await pair(app, time);
      for (const part of ['bars', 'clock'] as const) {
        const worst = largestDifference(drawn[part], reference[part]);
        expect(worst.value, `${part} at ${time} ms: channel differs by ${worst.value} at (${worst.x}, ${worst.y})`).toBeLessThanOrEqual(3);
      }
      // The bars move: halfway between two of their peaks they stand apart from where they rest.
      if (time === 300) expect(largestDifference(drawn.bars, rest.bars).value, `bars at ${time} ms`).toBeGreaterThan(100);
    }
  });
});
