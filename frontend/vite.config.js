import { readFileSync, readdirSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { defineConfig } from 'vite';

const assetsDir = resolve(import.meta.dirname, 'src/assets');

// The shell embeds every file of the build output. Pictures and sounds that no view
// imports yet are still emitted (content-tagged like imported ones), so the embedded
// table always carries the full media set.
function emitMedia() {
  return {
    name: 'nerolan-emit-media',
    apply: 'build',
    generateBundle(_options, bundle) {
      const emitted = new Set(
        Object.values(bundle).flatMap((item) => (item.originalFileNames ?? []).map((name) => basename(name))),
      );
      for (const file of readdirSync(assetsDir).sort()) {
        if (file === 'logo.png' || emitted.has(file)) continue;
        this.emitFile({ type: 'asset', name: file, originalFileName: `src/assets/${file}`, source: readFileSync(join(assetsDir, file)) });
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [emitMedia()],
  // The window's development server (development builds only load from here).
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The logo travels inside the script as a data URL; every other file stays a file.
    assetsInlineLimit: (file) => file.endsWith('/logo.png'),
    modulePreload: false,
  },
  oxc: { jsx: { runtime: 'automatic' } },
  // A loaded machine makes the first render of a test file slow; the limit only catches hangs.
  test: { environment: 'jsdom', setupFiles: ['./src/test/setup.js'], testTimeout: 20000 },
});
