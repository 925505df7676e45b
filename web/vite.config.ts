import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

/**
 * The router ships as one bundled file whose component wrappers (`forwardRef`, `memo`,
 * `createContext`) carry no pure mark and whose components are then named for the developer
 * tools (`NavLink.displayName = …`). To the bundler both are side effects, so every component of
 * the file stays in the main module whether the app renders it or not (NavLink, Form and the
 * form submission behind it, …). Marking the wrappers pure and leaving out the names lets it
 * drop what nothing uses; the components that stay work as before, only unnamed in the tools.
 */
function routerTreeShaking(): Plugin {
  const routerChunk = /[\\/]react-router[\\/]dist[\\/]production[\\/]chunk-[^\\/]+\.mjs$/;
  return {
    name: 'tolmi:router-tree-shaking',
    apply: 'build',
    transform(code, id) {
      if (!routerChunk.test(id)) return null;
      const pruned = code
        .replace(/^[\w$]+\.displayName = "[^"\n]*";$/gm, '')
        .replace(/\b(React\d*\.(?:forwardRef|memo|createContext)\()/g, '/* @__PURE__ */ $1');
      // Every line stays where it was, so the file's lines still map to themselves (the size
      // benchmark's breakdown reads the source map).
      return { code: pruned, map: null };
    },
  };
}

// The host embeds whatever lands in ../dist, so the build writes there (beside host/).
export default defineConfig(({ command }) => ({
  root: fileURLToPath(new URL('.', import.meta.url)),
  plugins: [react(), tailwindcss(), routerTreeShaking()],
  resolve: {
    // The router's package points every import at its development build, which carries the
    // warnings and their texts; its production build, shipped beside it, is the same router
    // without them. The development server keeps the warnings.
    alias:
      command === 'build'
        ? [
            {
              find: /^react-router$/,
              replacement: fileURLToPath(
                new URL('./node_modules/react-router/dist/production/index.mjs', import.meta.url),
              ),
            },
          ]
        : [],
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    // Both web views the page runs in (WebKitGTK, WebView2) preload modules themselves; the
    // polyfill for browsers that cannot would only add to the main module.
    modulePreload: { polyfill: false },
    // The host serves the main module Brotli-compressed; of the minifiers measured on this build,
    // Terser with three passes over the whole module (it is one ES module) gives the smallest
    // compressed module.
    minify: 'terser',
    terserOptions: {
      ecma: 2020,
      module: true,
      toplevel: true,
      compress: { passes: 3 },
    },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true },
}));
