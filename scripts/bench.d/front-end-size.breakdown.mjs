// What the main module holds, by package, from its source map: the bytes of the built module that
// each package's sources gave, and the same bytes Brotli-compressed alone (quality 11), which
// tells what taking a package out would save better than its share of the plain bytes.
// Usage: node front-end-size.breakdown.mjs <module.js> (its map beside it, as <module.js>.map)
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';

const [file] = process.argv.slice(2);
const lines = readFileSync(file, 'utf8').split('\n');
const map = JSON.parse(readFileSync(`${file}.map`, 'utf8'));

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
/** The numbers of one mapping segment (base-64 VLQ). */
function decode(segment) {
  const values = [];
  let value = 0;
  let shift = 0;
  for (const char of segment) {
    const digit = BASE64.indexOf(char);
    value += (digit & 31) << shift;
    if (digit & 32) {
      shift += 5;
    } else {
      values.push(value & 1 ? -(value >> 1) : value >> 1);
      value = 0;
      shift = 0;
    }
  }
  return values;
}

/** The package a source belongs to; the project's own sources count as one. */
function owner(source) {
  const found = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(source);
  if (found) return found[1];
  return /(^|\/)src\//.test(source) ? 'own code (src/)' : '(other)';
}

const texts = new Map();
let sourceIndex = 0;
map.mappings.split(';').forEach((mappings, lineIndex) => {
  const line = lines[lineIndex] ?? '';
  const starts = [];
  let column = 0;
  for (const segment of mappings.split(',')) {
    if (segment === '') continue;
    const values = decode(segment);
    column += values[0];
    if (values.length > 1) sourceIndex += values[1];
    starts.push([column, values.length > 1 ? owner(map.sources[sourceIndex]) : '(unmapped)']);
  }
  starts.forEach(([start, name], index) => {
    const end = index + 1 < starts.length ? starts[index + 1][0] : line.length;
    texts.set(name, (texts.get(name) ?? '') + line.slice(start, end));
  });
});

const brotli = (text) =>
  brotliCompressSync(Buffer.from(text), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const rows = [...texts].map(([name, text]) => [name, Buffer.byteLength(text), brotli(text)]);
rows.sort((a, b) => b[1] - a[1]);
console.log('  main module by package (source map):      plain    Brotli-11 alone');
for (const [name, plain, compressed] of rows) {
  console.log(`    ${name.padEnd(36)} ${String(plain).padStart(9)} ${String(compressed).padStart(9)}`);
}
