// The style sheet must look the same in WebKitGTK (Linux) as in WebView2 (Windows).
// WebKit ignores some standard properties that Chromium knows (user-select, for one) and
// paints others only through their -webkit- form, so every such declaration carries its
// prefixed twin in the same rule.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

// Every sheet of the interface, wherever it sits under src/, named by its path from there.
const source = join(import.meta.dirname, '..');
const sheets = readdirSync(source, { recursive: true })
  .filter((path) => path.endsWith('.css'))
  .map((path) => path.split(sep).join('/'))
  .sort()
  .map((name) => ({ name, text: readFileSync(join(source, name), 'utf8') }));

// Innermost rules: selector and declarations, comments removed, at-rule wrappers skipped.
function rules(text) {
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, '');
  return [...plain.matchAll(/([^{}]*)\{([^{}]*)\}/g)].map(([, selector, body]) => ({
    selector: selector.trim(),
    declarations: body
      .split(';')
      .map((part) => part.split(':'))
      .filter((pair) => pair.length >= 2)
      .map(([property, ...value]) => [property.trim(), value.join(':').trim()]),
  }));
}

// property, which of its values need the twin
const NEEDS_TWIN = [
  ['user-select', () => true],
  ['backdrop-filter', () => true],
  ['mask', () => true],
  ['mask-image', () => true],
  ['background-clip', (value) => /\btext\b/.test(value)],
];

describe('style sheet', () => {
  it('finds the sheets and their rules', () => {
    expect(sheets.map((sheet) => sheet.name)).toEqual(
      expect.arrayContaining(['styles/base.css', 'styles/frame.css', 'pages/home/HomePage.css', 'features/connection/connect-button.css']),
    );
    expect(rules('a { user-select: none; } @media (x) { b { color: red } }')).toEqual([
      { selector: 'a', declarations: [['user-select', 'none']] },
      { selector: 'b', declarations: [['color', 'red']] },
    ]);
  });

  // A sheet beside its page loads only through index.css, which alone sets the order.
  it('loads every sheet once through index.css', () => {
    const index = sheets.find((sheet) => sheet.name === 'styles/index.css').text;
    const loaded = [...index.matchAll(/@import '([^']+)';/g)].map(([, path]) => posix.join('styles', path));
    expect([...loaded].sort()).toEqual(sheets.map((sheet) => sheet.name).filter((name) => name !== 'styles/index.css'));
    expect(new Set(loaded).size).toBe(loaded.length);
  });

  it.each(NEEDS_TWIN)('gives every %s its -webkit- twin in the same rule', (property, needs) => {
    const missing = [];
    for (const sheet of sheets) {
      for (const rule of rules(sheet.text)) {
        const names = rule.declarations.map(([name]) => name);
        for (const [name, value] of rule.declarations) {
          if (name === property && needs(value) && !names.includes(`-webkit-${property}`)) {
            missing.push(`${sheet.name}: ${rule.selector}`);
          }
        }
      }
    }
    expect(missing).toEqual([]);
  });

  // A face the system lacks costs a font-fallback search when text is first laid out (on a
  // Linux desktop, fontconfig at start-up); Inter travels with the program.
  it('names only embedded faces and generic families', () => {
    const all = sheets.flatMap((sheet) => rules(sheet.text).map((rule) => ({ ...rule, sheet: sheet.name })));
    const embedded = new Set(
      all.filter((rule) => rule.selector === '@font-face').flatMap((rule) => rule.declarations.filter(([p]) => p === 'font-family').map(([, v]) => v)),
    );
    expect([...embedded]).toEqual(['Inter']);
    const generic = new Set(['serif', 'sans-serif', 'monospace', 'system-ui', 'inherit', 'initial', 'unset']);
    const named = all
      .filter((rule) => rule.selector !== '@font-face')
      .flatMap((rule) => rule.declarations.filter(([p]) => p === 'font-family').map(([, v]) => ({ rule, v })))
      .flatMap(({ rule, v }) => v.split(',').map((face) => ({ where: `${rule.sheet}: ${rule.selector}`, face: face.trim().replace(/^['"]|['"]$/g, '') })));
    expect(named.length).toBeGreaterThan(0);
    expect(named.filter(({ face }) => !embedded.has(face) && !generic.has(face))).toEqual([]);
    // The shorthand would name faces too: only `font: inherit` is used.
    const shorthands = all.flatMap((rule) => rule.declarations.filter(([p]) => p === 'font').map(([, v]) => v));
    expect(shorthands.filter((v) => v !== 'inherit')).toEqual([]);
  });

  it('gives gradient text a transparent fill that WebKit honours', () => {
    const missing = [];
    for (const sheet of sheets) {
      for (const rule of rules(sheet.text)) {
        const clipsText = rule.declarations.some(([name, value]) => name.endsWith('background-clip') && /\btext\b/.test(value));
        const filled = rule.declarations.some(([name, value]) => name === '-webkit-text-fill-color' && value === 'transparent');
        if (clipsText && !filled) missing.push(`${sheet.name}: ${rule.selector}`);
      }
    }
    expect(missing).toEqual([]);
  });
});

// Endless animations run all the time the page shows: the compositor can move them without a
// repaint only when they change transform and opacity of a layer that carries no filter.
describe('ambient motion', () => {
  const all = sheets.flatMap((sheet) => rules(sheet.text).map((rule) => ({ ...rule, sheet: sheet.name })));
  const keyframes = new Map();
  for (const { text } of sheets) {
    for (const [, name, body] of text.matchAll(/@keyframes\s+([\w-]+)\s*\{((?:[^{}]*\{[^{}]*\})*)\s*\}/g)) {
      keyframes.set(name, [...body.matchAll(/([\w-]+)\s*:/g)].map(([, property]) => property));
    }
  }
  const endless = all.filter(({ declarations }) =>
    declarations.some(([property, value]) => property === 'animation' && /\binfinite\b/.test(value)),
  );

  it('moves only transform and opacity, of layers without a filter', () => {
    expect(endless.length).toBeGreaterThan(5);
    for (const rule of endless) {
      const [, value] = rule.declarations.find(([property]) => property === 'animation');
      const name = value.split(/\s+/)[0];
      expect(keyframes.get(name), `${rule.sheet}: ${rule.selector}`).toBeDefined();
      expect(keyframes.get(name).filter((property) => !['transform', 'opacity'].includes(property)), name).toEqual([]);
      if (rule.selector.startsWith('.premium-security-shield')) continue; // the picture's own shadow: not on the home page
      expect(
        rule.declarations.filter(([property]) => property === 'filter' || property === 'backdrop-filter'),
        `${rule.sheet}: ${rule.selector}`,
      ).toEqual([]);
    }
  });

  // Work in progress shows as long as it lasts; every other endless loop is ambient and rests
  // while the window is left alone.
  const WORK = ['auth-spin', 'settingsSpin', 'connectLoaderSpin', 'connectingAura', 'toggleBusyPulse', 'toggleBusyIcon'];
  it('lets every ambient loop rest while the window is left alone, and no spinner', () => {
    const motion = sheets.find((sheet) => sheet.name === 'styles/motion.css').text;
    expect(motion).toMatch(/html\.motion-resting\s*\{\s*--ambient-motion: paused;\s*\}/);
    const wrong = [];
    for (const rule of endless) {
      const [, value] = rule.declarations.find(([property]) => property === 'animation');
      const ambient = /\bvar\(--ambient-motion, running\)$/.test(value);
      if (ambient === WORK.includes(value.split(/\s+/)[0])) wrong.push(`${rule.sheet}: ${rule.selector}: ${value}`);
    }
    expect(wrong).toEqual([]);
    const playStates = all.filter(({ declarations }) => declarations.some(([property]) => property === 'animation-play-state'));
    expect(playStates.map(({ selector }) => selector)).toEqual(['.connect-halo:has(.is-connecting) .connect-ring-outer']);
  });

  it('stops every animation for reduced motion and while the page is hidden', () => {
    const motion = sheets.find((sheet) => sheet.name === 'styles/motion.css').text;
    expect(motion).toMatch(/@media \(prefers-reduced-motion: reduce\)\s*\{\s*\*,\s*\*::before,\s*\*::after\s*\{\s*animation: none !important;/);
    expect(motion).toMatch(/html\.page-hidden \*,[^{]*\{\s*animation: none !important;/);
  });
});
