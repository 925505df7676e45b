// Draws the list cards' resting shadow (the theme's card shadow: 0 1px 3px black at 4%, then
// 0 1px 2px black at 6%, around a 16px corner) into a picture that the style sheet lays around a
// card as a border image, so that a repaint copies pixels instead of blurring twice. Outside the
// card the picture is the two shadows as a browser draws them (each a Gaussian blur whose standard
// deviation is half its blur length, the first over the second); inside it is clear. Run by hand
// when the shadow changes; the output is committed.
//   node host/tools/make_card_shadow.mjs web/src/ui/card-shadow.png
import { writeFileSync } from 'node:fs';
import { encodePng } from './png.mjs';

const RADIUS = 16;
const SHADOWS = [
  { y: 1, blur: 3, alpha: 0x0a / 255 },
  { y: 1, blur: 2, alpha: 0x0f / 255 },
];
// The picture's margin outside the card (a blur of 3px fades out within 5px of its edge), the
// straight stretch in the middle of each side, and the modelled card between the margins.
const MARGIN = 8;
const MIDDLE = 2;
const SUPERSAMPLE = 8;
// Where each corner piece ends: past the corner's curve and what the blur carries of it.
export const SLICE = MARGIN + RADIUS + 6;
const SIZE = 2 * SLICE + MIDDLE;

// The share of the pixel (x, y) that the card (a rounded square from MARGIN to SIZE - MARGIN)
// covers, shifted down by `dy`.
function coverage(x, y, dy) {
  const low = MARGIN;
  const high = SIZE - MARGIN;
  let inside = 0;
  for (let sy = 0; sy < SUPERSAMPLE; sy++)
    for (let sx = 0; sx < SUPERSAMPLE; sx++) {
      const px = x + (sx + 0.5) / SUPERSAMPLE;
      const py = y + (sy + 0.5) / SUPERSAMPLE - dy;
      if (px < low || px > high || py < low || py > high) continue;
      const cx = Math.min(Math.max(px, low + RADIUS), high - RADIUS);
      const cy = Math.min(Math.max(py, low + RADIUS), high - RADIUS);
      if ((px - cx) ** 2 + (py - cy) ** 2 <= RADIUS * RADIUS) inside++;
    }
  return inside / SUPERSAMPLE ** 2;
}

// The mask blurred by a Gaussian of deviation `sigma`, one direction after the other.
function blurred(mask, sigma) {
  const reach = Math.ceil(sigma * 4);
  const weights = Array.from({ length: 2 * reach + 1 }, (_, i) => Math.exp(-((i - reach) ** 2) / (2 * sigma * sigma)));
  const total = weights.reduce((a, b) => a + b, 0);
  const pass = (source, across) => {
    const out = new Float64Array(SIZE * SIZE);
    for (let y = 0; y < SIZE; y++)
      for (let x = 0; x < SIZE; x++) {
        let sum = 0;
        for (let i = -reach; i <= reach; i++) {
          const sx = across ? x + i : x;
          const sy = across ? y : y + i;
          if (sx >= 0 && sx < SIZE && sy >= 0 && sy < SIZE) sum += source[sy * SIZE + sx] * weights[i + reach];
        }
        out[y * SIZE + x] = sum / total;
      }
    return out;
  };
  return pass(pass(mask, true), false);
}

function draw() {
  const card = new Float64Array(SIZE * SIZE);
  for (let y = 0; y < SIZE; y++) for (let x = 0; x < SIZE; x++) card[y * SIZE + x] = coverage(x, y, 0);
  // Each shadow's opacity; the first is drawn over the second.
  const layers = SHADOWS.map(({ y: dy, blur, alpha }) => {
    const mask = new Float64Array(SIZE * SIZE);
    for (let y = 0; y < SIZE; y++) for (let x = 0; x < SIZE; x++) mask[y * SIZE + x] = coverage(x, y, dy);
    return blurred(mask, blur / 2).map((value) => value * alpha);
  });
  const rgba = Buffer.alloc(SIZE * SIZE * 4);
  for (let i = 0; i < SIZE * SIZE; i++) {
    const over = layers.reduceRight((below, layer) => layer[i] + below * (1 - layer[i]), 0);
    // An outer shadow shows only outside the card's edge.
    rgba[i * 4 + 3] = Math.round(255 * over * (1 - card[i]));
  }
  return rgba;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  writeFileSync(process.argv[2], encodePng(SIZE, SIZE, draw()));
  console.log(`${SIZE}x${SIZE}, slice ${SLICE}, margin ${MARGIN}`);
}
