// Fails when a source file of the host includes a header of a layer above its own, so that the
// folders keep showing which layer uses which. Bottom up: base; bridge and assets; context;
// the platform interfaces (src/platform/*.h); services; the platform implementations
// (src/platform/<system>/); then the start-up code beside them at the top (src/run.h, main),
// which may use everything.
//   node check_include_layers.mjs <host/src>
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';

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
  'platform implementation': ['base', 'bridge', 'assets', 'context', 'platform interface', 'services'],
};

// The layer of a path below src ("services/fs/FsService.h"), or null for the top.
function layerOf(path) {
  const [first, ...rest] = path.split('/');
  if (first === 'platform') return rest.length === 1 ? 'platform interface' : 'platform implementation';
  return first in below ? first : null;
}

// The path below src that an include names. A name without a folder is the header beside the
// including file when there is one there, else the one at the top of src ("run.h"), which the
// include path finds just as well; null for one that is in neither (a generated header).
function includedPath(included, includer) {
  if (included.includes('/')) return included;
  const beside = join(dirname(includer), included);
  if (existsSync(join(root, beside))) return beside;
  return existsSync(join(root, included)) ? included : null;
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
    const resolved = includedPath(included, path);
    if (resolved === null) return;
    const target = layerOf(resolved);
    if (target === layer || (target !== null && below[layer].includes(target))) return;
    faults.push(`${path}:${index + 1}: the ${layer} layer includes "${included}" from ${target ?? 'the top'}`);
  });
}

if (faults.length) {
  console.error(faults.join('\n'));
  process.exit(1);
}
console.log('no include points up a layer');
