// Writes the list of functions the main-thread check stands in front of: a few of GObject's
// (creations, references) and every function that the given WebKit and JavaScriptCore
// libraries export, except those GLib itself makes safe on any thread (type and error-domain
// look-ups). One line per function, `CHECKED(index, name)`, for main_thread_check.cpp.
//   node gen_checked_functions.mjs <output> <library>...
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const [output, ...libraries] = process.argv.slice(2);
if (!output || libraries.length === 0) {
  console.error('usage: gen_checked_functions.mjs <output> <library>...');
  process.exit(2);
}

const gobject = ['g_object_new', 'g_object_new_with_properties', 'g_object_newv', 'g_object_new_valist', 'g_object_ref',
  'g_object_ref_sink', 'g_object_unref'];
const names = new Set();
for (const library of libraries) {
  const listing = execFileSync('nm', ['-D', '--defined-only', library], { encoding: 'utf8', maxBuffer: 64 << 20 });
  for (const line of listing.split('\n')) {
    const [, type, name] = line.trim().split(/\s+/);
    if (type !== 'T' || !/^(jsc|webkit)_/.test(name ?? '')) continue;
    if (/_get_type$|_error_quark$/.test(name)) continue;
    names.add(name);
  }
}
if (names.size === 0) {
  console.error('no WebKit or JavaScriptCore function found in ' + libraries.join(', '));
  process.exit(1);
}
const all = [...gobject, ...[...names].sort()];
writeFileSync(output, all.map((name, index) => `CHECKED(${index}, ${name})\n`).join(''));
