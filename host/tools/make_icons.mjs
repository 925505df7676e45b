// Draws the brand mark (six white level bars on the accent purple, rounded corners) and writes
// the six bundle icons. Run by hand when the mark changes; the outputs are committed, and the
// build decodes icons/32x32.png into the window icon.
//   node host/tools/make_icons.mjs host/icons
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { encodePng } from './png.mjs';

const ACCENT = [0x7c, 0x3a, 0xed];
// Bar heights as fractions of the glyph's height, left to right.
const BARS = [0.35, 0.7, 1.0, 0.55, 0.85, 0.4];
const SUPERSAMPLE = 4;

function insideRoundedRect(x, y, x0, y0, x1, y1, r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function draw(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const radius = size * 0.22;
  const glyph = size * 0.56;
  const barWidth = glyph / (BARS.length * 2 - 1);
  const left = (size - glyph) / 2;
  const bars = BARS.map((h, i) => {
    const height = glyph * h;
    const x0 = left + i * barWidth * 2;
    const y0 = (size - height) / 2;
    return [x0, y0, x0 + barWidth, y0 + height];
  });
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let tile = 0;
      let bar = 0;
      for (let sy = 0; sy < SUPERSAMPLE; sy++) {
        for (let sx = 0; sx < SUPERSAMPLE; sx++) {
          const x = px + (sx + 0.5) / SUPERSAMPLE;
          const y = py + (sy + 0.5) / SUPERSAMPLE;
          if (!insideRoundedRect(x, y, 0, 0, size, size, radius)) continue;
          tile++;
          if (bars.some(([x0, y0, x1, y1]) => insideRoundedRect(x, y, x0, y0, x1, y1, barWidth / 2)))
            bar++;
        }
      }
      const n = SUPERSAMPLE * SUPERSAMPLE;
      const o = (py * size + px) * 4;
      const white = tile ? bar / tile : 0;
      for (let c = 0; c < 3; c++) rgba[o + c] = Math.round(ACCENT[c] * (1 - white) + 255 * white);
      rgba[o + 3] = Math.round((255 * tile) / n);
    }
  }
  return rgba;
}

function png(size) {
  return encodePng(size, size, draw(size));
}

// An .ico whose images are PNG, in the order the executable's icon group lists them.
function ico(sizes) {
  const images = sizes.map(png);
  const header = Buffer.alloc(6 + 16 * sizes.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(sizes.length, 4);
  let offset = header.length;
  sizes.forEach((size, i) => {
    const e = 6 + i * 16;
    header[e] = size >= 256 ? 0 : size; // 256 is written as 0
    header[e + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(images[i].length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([header, ...images]);
}

function icns(entries) {
  const parts = entries.map(([type, size]) => {
    const data = png(size);
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

const out = process.argv[2] ?? 'icons';
mkdirSync(out, { recursive: true });
writeFileSync(join(out, '32x32.png'), png(32));
writeFileSync(join(out, '128x128.png'), png(128));
writeFileSync(join(out, '128x128@2x.png'), png(256));
writeFileSync(join(out, 'icon.png'), png(512));
writeFileSync(join(out, 'icon.ico'), ico([32, 16, 24, 48, 64, 256]));
writeFileSync(join(out, 'icon.icns'), icns([['ic07', 128], ['ic08', 256], ['ic09', 512]]));
