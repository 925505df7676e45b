// Turns the application configuration, the capability and the 32-pixel icon into C++ constants,
// so that the host reads no file at run time.
//   node gen_context.mjs <tolmi.conf.json> <capability.json> <32x32.png> <out GeneratedContext.h>
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { decodePng } from './png.mjs';

const [confPath, capabilityPath, iconPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: gen_context.mjs <conf> <capability> <icon> <out>');
  process.exit(2);
}

function fail(message) {
  console.error(`gen_context: ${message}`);
  process.exit(1);
}

const conf = JSON.parse(readFileSync(confPath, 'utf8'));
const capability = JSON.parse(readFileSync(capabilityPath, 'utf8'));
const icon = decodePng(readFileSync(iconPath));
if (icon.width !== 32 || icon.height !== 32) fail(`${iconPath} is ${icon.width}x${icon.height}, not 32x32`);

const windows = conf.app?.windows ?? [];
if (windows.length !== 1) fail('exactly one window is expected');
const w = windows[0];
if (conf.app?.security?.csp !== null) fail('a content security policy is not supported');

// Folder variables of the file scope and the folders they name.
const FOLDERS = { $APPDATA: 'AppData', $DOCUMENT: 'Documents', $DESKTOP: 'Desktop', $DOWNLOAD: 'Downloads' };
const scope = capability.fileScope?.allow ?? [];
const folders = scope.map((pattern) => {
  const m = /^(\$[A-Z]+)\/\*\*$/.exec(pattern);
  if (!m || !FOLDERS[m[1]]) fail(`file scope pattern ${pattern} is not "<folder>/**" of a known folder`);
  return FOLDERS[m[1]];
});
if ((capability.fileScope?.deny ?? []).length) fail('denied file scope patterns are not supported');
if (capability.local !== true) fail('the capability must be limited to local pages');
for (const command of capability.permissions) {
  if (!/^[a-z]+\.[a-z_]+$/.test(command)) fail(`"${command}" is not a request name`);
}

const str = (s) => JSON.stringify(String(s));
const bool = (b) => (b ? 'true' : 'false');
const list = (items, fn = str) => items.map(fn).join(', ');
const bytes = [...icon.rgba].map((b) => `0x${b.toString(16).padStart(2, '0')}`);
const iconRows = [];
for (let i = 0; i < bytes.length; i += 16) iconRows.push('    ' + bytes.slice(i, i + 16).join(', ') + ',');

const out = `// Generated from tolmi.conf.json, capabilities/main-window.json and icons/32x32.png. Do not edit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tolmi::generated {

inline constexpr std::string_view product_name = ${str(conf.productName)};
inline constexpr std::string_view version = ${str(conf.version)};
inline constexpr std::string_view identifier = ${str(conf.identifier)};
inline constexpr std::string_view dev_url = ${str(conf.build.devUrl)};
inline constexpr std::string_view frontend_dist = ${str(conf.build.frontendDist)};
inline constexpr std::array<std::string_view, ${conf.bundle.icon.length}> bundle_icons { ${list(conf.bundle.icon)} };

struct WindowConstants {
    std::string_view label;
    std::string_view url;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool center;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool fullscreen;
    bool maximized;
    bool visible;
    bool focus;
    bool decorations;
    bool shadow;
    bool transparent;
    bool always_on_top;
    bool always_on_bottom;
    bool visible_on_all_workspaces;
    bool content_protected;
    bool skip_taskbar;
    bool incognito;
    bool zoom_hotkeys;
    bool browser_extensions;
    bool drag_drop;
};

inline constexpr WindowConstants main_window {
    ${str(w.label)}, ${str(w.url)}, ${str(w.title)},
    ${w.width}, ${w.height}, ${w.minWidth}, ${w.minHeight},
    ${[
      w.center, w.resizable, w.maximizable, w.minimizable, w.closable, w.fullscreen, w.maximized,
      w.visible, w.focus, w.decorations, w.shadow, w.transparent, w.alwaysOnTop, w.alwaysOnBottom,
      w.visibleOnAllWorkspaces, w.contentProtected, w.skipTaskbar, w.incognito,
      w.zoomHotkeysEnabled, w.browserExtensionsEnabled, w.dragDropEnabled,
    ].map(bool).join(', ')},
};

inline constexpr std::string_view capability_identifier = ${str(capability.identifier)};
inline constexpr std::array<std::string_view, ${capability.windows.length}> capability_windows { ${list(capability.windows)} };
inline constexpr std::array<std::string_view, ${capability.permissions.length}> capability_commands {
    ${list(capability.permissions)},
};
enum class ScopeFolderName { AppData, Documents, Desktop, Downloads };
inline constexpr std::array<ScopeFolderName, ${folders.length}> file_scope_folders { ${list(folders, (f) => `ScopeFolderName::${f}`)} };

inline constexpr std::array<std::uint8_t, ${icon.rgba.length}> default_icon_rgba {
${iconRows.join('\n')}
};

}
`;
mkdirSync(dirname(outPath), { recursive: true });
writeFileSync(outPath, out);
