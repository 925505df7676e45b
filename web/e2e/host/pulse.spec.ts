/*
 * The record button's pulse in the real window, against the ring it replaced: a box-shadow that
 * swells from the button's edge to 12px while it fades. Both are paused at the same fixed times
 * through the Web Animations API and the window is grabbed; around the button no colour channel
 * may differ by more than 3 of 255 (on the anti-aliased rims: from what the reference shows within
 * a pixel), at rest, under the pointer and under keyboard focus.
 */
import { decodePng } from '../../../host/tools/png.mjs';
import { crop, largestDifference, type Box, type Crop } from './frames';
import { test, expect } from './fixtures';
import type { WebDriverSession } from '../../test/webdriver';

// The replaced ring, kept as the reference. The focus ring's own shadows (transparent unless the
// button has keyboard focus) lie over it, as the button's shadow list draws them when no
// animation takes the property over.
const REFERENCE_STYLE = `
  .pulse-reference.recording-pulse { animation: pulse-ring-reference 1.5s ease-in-out infinite; }
  .pulse-reference.recording-pulse::before { display: none; }
  @keyframes pulse-ring-reference {
    0% { box-shadow: var(--tw-ring-offset-shadow, 0 0 #0000), var(--tw-ring-shadow, 0 0 #0000), 0 0 0 0 var(--color-recording-pulse); }
    70% { box-shadow: var(--tw-ring-offset-shadow, 0 0 #0000), var(--tw-ring-shadow, 0 0 #0000), 0 0 0 12px #ef444400; }
    100% { box-shadow: var(--tw-ring-offset-shadow, 0 0 #0000), var(--tw-ring-shadow, 0 0 #0000), 0 0 0 0 #ef444400; }
  }
`;

const BUTTON = 'button[aria-label="Start recording"]';
// Through the swell (the ring is widest and faded out at 70% of 1.5s) and past it.
const TIMES_MS = [0, 150, 300, 450, 600, 750, 900, 1000, 1100, 1300];
const MARGIN = 20; // pixels around the button: the ring reaches 12

// Shows the reference ring or the button's own, with every animation paused at `time` and every
// transition (the hover colour, the focus ring) at its end; answers the button's box once drawn.
const PAUSE_AT = `
  const [selector, reference, time, done] = arguments;
  const button = document.querySelector(selector);
  button.classList.toggle('pulse-reference', reference);
  for (const animation of document.getAnimations()) {
    if (animation.effect?.target?.id === 'pulse-test-tick') continue;
    if (animation instanceof CSSTransition) animation.finish();
    else {
      animation.pause();
      animation.currentTime = time;
    }
  }
  // A paused animation moved to another time repaints where it now is, not always where it was
  // (drawing without compositing): hiding the row for a frame repaints all of it.
  const row = button.parentElement;
  row.style.visibility = 'hidden';
  requestAnimationFrame(() => {
    row.style.visibility = '';
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const box = button.getBoundingClientRect();
      done({ x: box.x, y: box.y, width: box.width, height: box.height });
    }));
  });
`;

// The window is grabbed at its next frame, and with every animation paused none comes: a pixel in
// the window's corner, far from the button, keeps changing to bring frames.
const TICK_STYLE = `
  #pulse-test-tick { position: fixed; left: 0; top: 0; width: 1px; height: 1px; z-index: 99; animation: pulse-test-tick 0.1s steps(2) infinite; }
  @keyframes pulse-test-tick { from { background-color: #000; } to { background-color: #010101; } }
`;

async function grab(app: WebDriverSession, reference: boolean, time: number): Promise<Crop> {
  const box = await app.executeAsync<Box>(PAUSE_AT, [BUTTON, reference, time]);
  return crop(decodePng(await app.screenshot()), box, MARGIN);
}

async function pointerTo(app: WebDriverSession, origin: unknown, x = 0, y = 0): Promise<void> {
  await app.command('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin, x, y }] }],
  });
}

async function pressTab(app: WebDriverSession): Promise<void> {
  await app.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }],
  });
}

const STATES: { name: string; enter: (app: WebDriverSession) => Promise<void>; shows: string }[] = [
  {
    name: 'at rest',
    enter: async (app) => pointerTo(app, 'viewport', 1, 1),
    shows: `return !b.matches(':hover') && !b.matches(':focus-visible')`,
  },
  {
    name: 'under the pointer',
    enter: async (app) => pointerTo(app, await app.find(BUTTON)),
    shows: `return b.matches(':hover') && !b.matches(':focus-visible')`,
  },
  {
    name: 'under keyboard focus',
    enter: async (app) => {
      await pointerTo(app, 'viewport', 1, 1);
      await app.execute(`document.activeElement?.blur(); return null;`);
      for (let i = 0; i < 60; i++) {
        await pressTab(app);
        if (await app.execute<boolean>(`return document.activeElement === document.querySelector(arguments[0])`, [BUTTON])) return;
      }
      throw new Error('the record button never took the keyboard focus');
    },
    shows: `return !b.matches(':hover') && b.matches(':focus-visible')`,
  },
];

test.describe('the record button pulse', () => {
  test('looks as the shadow ring did at every paused time, at rest, under the pointer and under keyboard focus', async ({ app }) => {
    test.setTimeout(240_000);
    await app.waitFor(`return document.querySelector('main h1')?.textContent === 'Welcome back' && !!document.querySelector(arguments[0])`, [BUTTON], 20_000);
    await app.execute(
      `const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);
       const tick = document.createElement('div'); tick.id = 'pulse-test-tick'; document.body.append(tick); return null;`,
      [REFERENCE_STYLE + TICK_STYLE],
    );
    await app.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' }); return null;`, [BUTTON]);
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).className`, [BUTTON])).toContain('recording-pulse');

    for (const state of STATES) {
      await state.enter(app);
      expect(await app.execute<boolean>(`const b = document.querySelector(arguments[0]); ${state.shows}`, [BUTTON]), state.name).toBe(true);
      const faded = await grab(app, false, 1300);
      for (const time of TIMES_MS) {
        const drawn = await grab(app, false, time);
        const reference = await grab(app, true, time);
        const worst = largestDifference(drawn, reference);
        expect(worst.value, `${state.name} at ${time} ms: channel differs by ${worst.value} at (${worst.x}, ${worst.y})`).toBeLessThanOrEqual(3);
        // Halfway through the swell the ring shows at all, beyond the focus ring too.
        if (time === 600) expect(largestDifference(drawn, faded).value, `${state.name} at ${time} ms`).toBeGreaterThan(10);
      }
    }
  });
});
