/*
 * Comparing what the real window draws against a reference drawn in the same window: a part of
 * the window's screenshot, the largest difference of one colour channel between two such parts,
 * and moving the pointer or the keyboard focus through WebDriver actions.
 */
import { expect } from '@playwright/test';
import { decodePng } from '../../../host/tools/png.mjs';
import type { WebDriverSession } from '../../test/webdriver';

export interface Crop {
  width: number;
  height: number;
  rgba: Buffer;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The part of a decoded window grab around `box`, `margin` pixels wider on every side. */
export function crop(shot: Crop, box: Box, margin: number): Crop {
  const left = Math.floor(box.x) - margin;
  const top = Math.floor(box.y) - margin;
  const width = Math.ceil(box.width) + 2 * margin;
  const height = Math.ceil(box.height) + 2 * margin;
  expect(left >= 0 && top >= 0 && left + width <= shot.width && top + height <= shot.height).toBe(true);
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++)
    shot.rgba.copy(rgba, y * width * 4, ((top + y) * shot.width + left) * 4, ((top + y) * shot.width + left + width) * 4);
  return { width, height, rgba };
}

/** The window's next frame, cut to `box` and `margin` pixels around it. */
export async function grabAround(app: WebDriverSession, box: Box, margin: number): Promise<Crop> {
  return crop(decodePng(await app.screenshot()), box, margin);
}

// The largest difference of one colour channel between a crop and its reference, and where it
// is. A shadow's rim and a scaled disc's rim are anti-aliased differently, so a pixel whose value
// lies within the range of the reference pixel's own 3 x 3 neighbourhood (an edge that moved by
// less than a pixel) counts as the same; on flat colour that range is the pixel itself.
export function largestDifference(a: Crop, b: Crop): { value: number; x: number; y: number } {
  let worst = { value: 0, x: 0, y: 0 };
  const at = (x: number, y: number, channel: number) => b.rgba[(y * b.width + x) * 4 + channel];
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      for (let channel = 0; channel < 3; channel++) {
        const value = a.rgba[(y * a.width + x) * 4 + channel];
        let low = 255;
        let high = 0;
        for (let dy = -1; dy <= 1; dy++)
          for (let dx = -1; dx <= 1; dx++) {
            const near = at(Math.min(Math.max(x + dx, 0), a.width - 1), Math.min(Math.max(y + dy, 0), a.height - 1), channel);
            low = Math.min(low, near);
            high = Math.max(high, near);
          }
        const off = value < low ? low - value : value > high ? value - high : 0;
        const differs = Math.min(Math.abs(value - at(x, y, channel)), off);
        if (differs > worst.value) worst = { value: differs, x, y };
      }
    }
  }
  return worst;
}

export async function pointerTo(app: WebDriverSession, origin: unknown, x = 0, y = 0): Promise<void> {
  await app.command('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin, x, y }] }],
  });
}

export async function pressTab(app: WebDriverSession): Promise<void> {
  await app.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }],
  });
}

// The window is grabbed at its next frame, and with every animation paused none comes: a pixel in
// the window's corner, far from what is compared, keeps changing to bring frames.
export const TICK_STYLE = `
  #frames-tick { position: fixed; left: 0; top: 0; width: 1px; height: 1px; z-index: 99; animation: frames-tick 0.1s steps(2) infinite; }
  @keyframes frames-tick { from { background-color: #000; } to { background-color: #010101; } }
`;
export const TICK_ID = 'frames-tick';
