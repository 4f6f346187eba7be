// The style sheet must look the same in WebKitGTK (Linux) as in WebView2 (Windows).
// WebKit ignores some standard properties that Chromium knows (user-select, for one) and
// paints others only through their -webkit- form, so every such declaration carries its
// prefixed twin in the same rule.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const folder = import.meta.dirname;
const sheets = readdirSync(folder)
  .filter((name) => name.endsWith('.css'))
  .map((name) => ({ name, text: readFileSync(join(folder, name), 'utf8') }));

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
    expect(sheets.map((sheet) => sheet.name)).toEqual(expect.arrayContaining(['base.css', 'frame.css', 'home.css']));
    expect(rules('a { user-select: none; } @media (x) { b { color: red } }')).toEqual([
      { selector: 'a', declarations: [['user-select', 'none']] },
      { selector: 'b', declarations: [['color', 'red']] },
    ]);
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
