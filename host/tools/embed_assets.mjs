// Embeds every file of the built front end in the executable: Brotli-compressed (quality 11),
// with the SHA-256 hashes of the script modules beside them.
//   node embed_assets.mjs <front-end folder> <out GeneratedAssets.cpp>
import { readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, relative, sep, dirname } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';

const [distDir, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: embed_assets.mjs <front-end folder> <out>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : e.isFile() ? [join(dir, e.name)] : [],
  );
}

let files;
try {
  files = walk(distDir);
} catch (e) {
  console.error(`embed_assets: cannot read the front-end folder ${distDir}: ${e.message}`);
  process.exit(1);
}
const byCodeUnits = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
const entries = files
  .map((file) => ({ file, key: '/' + relative(distDir, file).split(sep).join('/') }))
  .sort(byCodeUnits);
if (!entries.some((e) => e.key === '/index.html')) {
  console.error(`embed_assets: ${distDir} has no index.html; build the front end first`);
  process.exit(1);
}
// A page that names a file the folder lacks was torn by a rebuild running at the same time.
const page = readFileSync(join(distDir, 'index.html'), 'utf8');
for (const [, ref] of page.matchAll(/(?:src|href)="(\/[^"]+)"/g)) {
  if (!entries.some((e) => e.key === ref)) {
    console.error(`embed_assets: index.html names ${ref}, which ${distDir} lacks; build the front end again`);
    process.exit(1);
  }
}
// Stored order: the page first, then every other file by key.
entries.sort((a, b) => (a.key === '/index.html' ? -1 : b.key === '/index.html' ? 1 : byCodeUnits(a, b)));

const hex = (buf) => {
  const parts = [];
  for (let i = 0; i < buf.length; i += 24)
    parts.push('    ' + [...buf.subarray(i, i + 24)].map((b) => `0x${b.toString(16).padStart(2, '0')}`).join(','));
  return parts.join(',\n');
};

const blobs = [];
const table = [];
for (const [i, e] of entries.entries()) {
  const plain = readFileSync(e.file);
  const packed = brotliCompressSync(plain, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
    },
  });
  e.hash = `'sha256-${createHash('sha256').update(plain).digest('base64')}'`;
  blobs.push(`alignas(8) constexpr std::uint8_t asset_${i}[] = {\n${hex(packed)}\n};`);
  table.push(`    AssetEntry { ${JSON.stringify(e.key)}, std::span<std::uint8_t const>(asset_${i}, ${packed.length}), ${plain.length} },`);
}
// The lookup index: stored positions in ascending key order, for a binary search.
const sorted = entries.map((e, i) => [e.key, i]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
const scripts = entries.filter((e) => e.key.endsWith('.js')).sort(byCodeUnits);

const out = `// Generated from the built front end by embed_assets.mjs. Do not edit.
#include "assets/EmbeddedAssets.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tolmi {

namespace {

${blobs.join('\n\n')}

constexpr AssetEntry entries[] = {
${table.join('\n')}
};

constexpr std::uint16_t sorted_index[] = { ${sorted.map(([, i]) => i).join(', ')} };

constexpr std::string_view script_hashes[] = {
${scripts.map((e) => `    ${JSON.stringify(e.hash)},`).join('\n') || '    {},'}
};

}

AssetMap embedded_asset_map()
{
    return AssetMap(entries, sorted_index, std::span<std::string_view const>(script_hashes, ${scripts.length}));
}

}
`;
mkdirSync(dirname(outPath), { recursive: true });
writeFileSync(outPath, out);
