// Fails when a source file of the host includes a header of a layer above its own, so that the
// folders keep showing which layer uses which. Bottom up: base; bridge and assets; context;
// the platform interfaces (src/platform/*.h); services; then the platform implementations and
// the start-up code, which may use everything.
//   node check_include_layers.mjs <host/src>
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const [root] = process.argv.slice(2);
if (!root) {
  console.error('usage: check_include_layers.mjs <host/src>');
  process.exit(2);
}

// What each layer may include, besides its own folder.
const below = {
  base: [],
  bridge: ['base'],
  assets: ['base'],
  context: ['base', 'bridge', 'assets'],
  'platform interface': ['base', 'bridge', 'assets', 'context'],
  services: ['base', 'bridge', 'assets', 'context', 'platform interface'],
};

// The layer of a path below src ("services/fs/FsService.h"), or null for the top.
function layerOf(path) {
  const [first, ...rest] = path.split('/');
  if (first === 'platform') return rest.length === 1 ? 'platform interface' : null;
  return first in below ? first : null;
}

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(h|cpp)$/.test(entry.name) ? [path] : [];
  });
}

const faults = [];
for (const file of sources(root)) {
  const path = relative(root, file).split(sep).join('/');
  const layer = layerOf(path);
  if (layer === null) continue;
  const lines = readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, index) => {
    const included = /^\s*#\s*include\s+"([^"]+)"/.exec(line)?.[1];
    if (!included) return;
    const target = layerOf(included);
    // Generated headers and headers beside the file have no folder of a layer.
    if (!included.includes('/')) return;
    if (target === layer || (target !== null && below[layer].includes(target))) return;
    faults.push(`${path}:${index + 1}: the ${layer} layer includes "${included}" from ${target ?? 'the top'}`);
  });
}

if (faults.length) {
  console.error(faults.join('\n'));
  process.exit(1);
}
console.log('no include points up a layer');
