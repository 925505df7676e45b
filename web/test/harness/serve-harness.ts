// Builds the test-only harness pages with Vite into a temporary folder (never into dist/) and
// serves them from a small static server on the loopback, which is a secure context for capture.
import react from '@vitejs/plugin-react';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const HARNESS_ROOT = fileURLToPath(new URL('.', import.meta.url));

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wav': 'audio/wav',
};

export interface ServedHarness {
  /** The server's origin, such as http://127.0.0.1:41234 */
  origin: string;
  close: () => Promise<void>;
}

/** Builds the harness pages, copies `files` (served name → absolute path) beside them, serves all. */
export async function serveHarness(files: Record<string, string> = {}): Promise<ServedHarness> {
  const outDir = mkdtempSync(join(tmpdir(), 'tolmi-harness-'));
  await build({
    configFile: false,
    root: HARNESS_ROOT,
    logLevel: 'warn',
    plugins: [react()],
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          recorder: join(HARNESS_ROOT, 'recorder.html'),
          tone: join(HARNESS_ROOT, 'tone.html'),
        },
      },
    },
  });
  for (const [name, path] of Object.entries(files)) copyFileSync(path, join(outDir, name));

  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    const file = join(outDir, path);
    if (!file.startsWith(outDir + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: async () => {
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
