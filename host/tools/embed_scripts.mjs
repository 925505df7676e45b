// Embeds the page scripts the host injects (*.js beside the Linux layer) as C++ string constants,
// so that no JavaScript lives inside C++ sources.
//   node embed_scripts.mjs <out GeneratedPageScripts.h> <script.js>...
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { basename, dirname } from 'node:path';

const [outPath, ...scripts] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: embed_scripts.mjs <out> <script.js>...');
  process.exit(2);
}
const identifier = (file) => basename(file, '.js').replace(/[^A-Za-z0-9]/g, '_');
const body = scripts
  .map((file) => {
    const text = readFileSync(file, 'utf8');
    // A raw string whose delimiter cannot occur in the script.
    let delimiter = 'js';
    while (text.includes(`)${delimiter}"`)) delimiter += '_';
    return `// ${basename(file)}\ninline constexpr std::string_view ${identifier(file)}_script = R"${delimiter}(${text})${delimiter}";`;
  })
  .join('\n\n');
const out = `// Generated from the page scripts of the Linux layer. Do not edit.
#pragma once

#include <string_view>

namespace tolmi::page_scripts {

${body}

}
`;
mkdirSync(dirname(outPath), { recursive: true });
writeFileSync(outPath, out);
