import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build, type Rolldown } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// Builds the front end with the project's own configuration into a temporary folder and reads the
// result: what the page loads, how the code is cut into modules and what the main module exports.
// Minification is off so the main module's exports keep their source names; the cut is the same.
// (It runs in the page environment only for DOMParser.)

const webRoot = path.resolve(__dirname, '..');
const srcRoot = path.join(webRoot, 'src');

/**
 * Modules that only make sense inside the host; each is fetched on first use. The test for the
 * bridge object is the one host binding every page needs, so it stays in the main module.
 */
const HOST_ONLY = [
  /^library\/database\.ts$/,
  /^library\/audio-storage\.ts$/,
  /^host\/(?!is-desktop-mode\.ts$)[^/]+\.ts$/,
];
/** The only bindings the main module may hand to them. */
const MAIN_EXPORTS = ['__vitePreload', 'isDesktopMode'];
const HASHED_ASSET = /^\/assets\/[\w-]+-[\w-]{8}\.(js|css)$/;

let outDir: string;
let chunks: Rolldown.OutputChunk[];
let assets: Rolldown.OutputAsset[];

beforeAll(async () => {
  outDir = await mkdtemp(path.join(tmpdir(), 'tolmi-dist-'));
  const result = await build({
    configFile: path.join(webRoot, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true, minify: false },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const files = outputs.flatMap((o) => o.output);
  chunks = files.filter((f): f is Rolldown.OutputChunk => f.type === 'chunk');
  assets = files.filter((f): f is Rolldown.OutputAsset => f.type === 'asset');
}, 120_000);

afterAll(async () => {
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

const ownModules = (chunk: Rolldown.OutputChunk) =>
  chunk.moduleIds
    .filter((id) => id.startsWith(srcRoot + path.sep))
    .map((id) => path.relative(srcRoot, id).split(path.sep).join('/'));

function mainChunk(): Rolldown.OutputChunk {
  const main = chunks.find((c) => c.isEntry);
  if (!main) throw new Error('the build made no main module');
  return main;
}

/** The source names behind the main module's `export { local as name }` list. */
function exportedLocals(code: string): string[] {
  const lists = [...code.matchAll(/^export\s*\{([^}]*)\};?\s*$/gm)];
  expect(lists.length).toBeLessThanOrEqual(1);
  if (lists.length === 0) return [];
  return lists[0][1]
    .split(',')
    .map((entry) => entry.trim().split(/\s+as\s+/)[0])
    .filter(Boolean)
    .sort();
}

describe('the built front end', () => {
  it('is one page, one style sheet and one main module, loaded from hashed names', async () => {
    const entries = chunks.filter((c) => c.isEntry);
    expect(entries).toHaveLength(1);
    const [main] = entries;
    const styleSheets = assets.filter((a) => a.fileName.endsWith('.css'));
    expect(styleSheets).toHaveLength(1);
    expect(assets.map((a) => a.fileName).sort()).toEqual(
      ['index.html', styleSheets[0].fileName].sort(),
    );

    const html = await readFile(path.join(outDir, 'index.html'), 'utf8');
    expect(html.trimStart().toLowerCase().startsWith('<!doctype html>')).toBe(true);
    const document = new DOMParser().parseFromString(html, 'text/html');
    expect(document.documentElement.lang).toBe('en');

    const head = [...document.head.children].map((el) => el.outerHTML);
    expect(head).toEqual([
      '<meta charset="UTF-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
      '<title>Tolmi</title>',
      `<script type="module" crossorigin="" src="/${main.fileName}"></script>`,
      `<link rel="stylesheet" crossorigin="" href="/${styleSheets[0].fileName}">`,
    ]);
    expect(`/${main.fileName}`).toMatch(HASHED_ASSET);
    expect(`/${styleSheets[0].fileName}`).toMatch(HASHED_ASSET);
    expect(document.body.innerHTML.trim()).toBe('<div id="root"></div>');

    // What lands on disk is exactly what the build reported.
    const written = await readdir(path.join(outDir, 'assets'));
    expect(written.sort()).toEqual(
      [...chunks.map((c) => c.fileName), styleSheets[0].fileName]
        .map((f) => f.replace(/^assets\//, ''))
        .sort(),
    );
  });

  it('keeps everything but the host-only modules in the main module, which loads nothing else', () => {
    const main = mainChunk();
    expect(main.imports).toEqual([]);
    expect(ownModules(main)).toEqual(
      expect.arrayContaining(['main.tsx', 'app/App.tsx', 'host/is-desktop-mode.ts']),
    );
    for (const moduleId of ownModules(main)) {
      expect(
        HOST_ONLY.some((pattern) => pattern.test(moduleId)),
        moduleId,
      ).toBe(false);
    }

    const others = chunks.filter((c) => !c.isEntry);
    for (const chunk of others) {
      for (const moduleId of ownModules(chunk)) {
        expect(
          HOST_ONLY.some((pattern) => pattern.test(moduleId)),
          moduleId,
        ).toBe(true);
      }
      // No chunk carries a copy of the platform code the page already runs.
      expect(
        chunk.moduleIds.filter((id) => id.includes('node_modules')),
        chunk.fileName,
      ).toEqual([]);
    }
  });

  it('lets the host-only modules import the loader and isDesktopMode from the main module alone', () => {
    const main = mainChunk();
    const others = chunks.filter((c) => !c.isEntry);
    const locals = exportedLocals(main.code);

    if (others.length === 0) {
      expect(MAIN_EXPORTS).toEqual(expect.arrayContaining(locals));
      return;
    }
    expect(locals).toEqual(MAIN_EXPORTS);
    const names = new Set(others.map((c) => c.fileName));
    for (const chunk of others) {
      for (const imported of chunk.imports) {
        expect(imported === main.fileName || names.has(imported), imported).toBe(true);
      }
    }
    // Each host-only module is reached through the loader, never by a static import of the page.
    for (const chunk of others) {
      const reachedDynamically = chunks.some((c) => c.dynamicImports.includes(chunk.fileName));
      const sharedByThem = others.some((c) => c.imports.includes(chunk.fileName));
      expect(reachedDynamically || sharedByThem, chunk.fileName).toBe(true);
    }
  });
  it('gives the library modules and each host binding a module of its own, loaded as the page needs it', () => {
    const main = mainChunk();
    const byModule = new Map(
      chunks.filter((c) => !c.isEntry).map((c) => [ownModules(c).join(' + '), c] as const),
    );
    const own = [
      'library/database.ts',
      'library/audio-storage.ts',
      'host/core.ts',
      'host/sql.ts',
      'host/path.ts',
      'host/fs.ts',
      'host/dialog.ts',
    ];
    for (const moduleId of own) expect(byModule.has(moduleId), moduleId).toBe(true);
    const chunkOf = (moduleId: string) => byModule.get(moduleId)?.fileName;

    // The two library modules take isDesktopMode and the loader from the page's own instance.
    for (const moduleId of ['library/database.ts', 'library/audio-storage.ts']) {
      expect(byModule.get(moduleId)?.imports, moduleId).toEqual([main.fileName]);
      expect(main.dynamicImports, moduleId).toContain(chunkOf(moduleId));
    }
    // Each loads the bindings it needs on its own first use; the export loads dialog and fs.
    expect(byModule.get('library/database.ts')?.dynamicImports).toEqual([chunkOf('host/sql.ts')]);
    expect([...(byModule.get('library/audio-storage.ts')?.dynamicImports ?? [])].sort()).toEqual(
      [chunkOf('host/fs.ts'), chunkOf('host/path.ts')].sort(),
    );
    expect(main.dynamicImports).toEqual(
      expect.arrayContaining([chunkOf('host/dialog.ts'), chunkOf('host/fs.ts')]),
    );
    for (const moduleId of ['host/sql.ts', 'host/path.ts', 'host/fs.ts', 'host/dialog.ts']) {
      expect(byModule.get(moduleId)?.imports, moduleId).toEqual([chunkOf('host/core.ts')]);
    }
  });
});
