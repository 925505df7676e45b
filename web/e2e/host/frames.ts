// Frames of the real window compared pixel by pixel: a crop around an element's box from a
// window grab, and the largest difference between two crops.
import { expect } from './fixtures';

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Crop {
  width: number;
  height: number;
  rgba: Buffer;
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

