import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

// The interface's typeface, Inter, from Debian's fonts-inter (the static cuts of the weights
// the style sheet uses), cut down by fontTools to the Latin and Cyrillic letters and the
// punctuation the texts use, and emitted as WOFF2 under the fixed names that base.css's
// @font-face rules name. The development server has no such files: there the system's fonts
// stand in.
export const INTER_FOLDER = process.env.NEROLAN_INTER_DIR ?? '/usr/share/fonts/opentype/inter';
export const INTER_CUTS = { 400: 'Regular', 600: 'SemiBold', 700: 'Bold', 800: 'ExtraBold', 900: 'Black' };
export const INTER_UNICODES = 'U+0020-007E,U+00A0-024F,U+0400-045F,U+2010-2027,U+2030-203A,U+20AC,U+2116,U+2122,U+2190-2193,U+2212';

function embedInter() {
  return {
    name: 'nerolan-embed-inter',
    apply: 'build',
    async generateBundle() {
      const work = mkdtempSync(join(tmpdir(), 'nerolan-inter-'));
      try {
        const cuts = Object.entries(INTER_CUTS).map(async ([weight, cut]) => {
          const output = join(work, `inter-${weight}.woff2`);
          await promisify(execFile)('/usr/bin/python3', [
            '-m', 'fontTools.subset', join(INTER_FOLDER, `Inter-${cut}.otf`),
            `--unicodes=${INTER_UNICODES}`, '--layout-features=*', '--flavor=woff2', `--output-file=${output}`,
          ]);
          return [weight, readFileSync(output)];
        });
        for (const [weight, source] of await Promise.all(cuts)) {
          this.emitFile({ type: 'asset', fileName: `assets/inter-${weight}.woff2`, source });
        }
      } finally {
        rmSync(work, { recursive: true, force: true });
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [emitMedia(), embedInter()],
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
