import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { INTER_WEIGHTS, loadTypefaces } from './typefaces.js';

describe('loading the embedded faces ahead', () => {
  it('names every weight the style sheet embeds, and only those', () => {
    const sheet = readFileSync(join(import.meta.dirname, '../styles/base.css'), 'utf8');
    const embedded = [...sheet.matchAll(/@font-face\s*{[^}]*font-family:\s*Inter;[^}]*font-weight:\s*(\d+)/g)].map((m) => Number(m[1]));
    expect(embedded.length).toBeGreaterThan(0);
    expect([...INTER_WEIGHTS].sort()).toEqual([...embedded].sort());
  });

  it('settles once every load has settled, whether a face loads or not', async () => {
    const held = [];
    const fonts = { load: vi.fn(() => new Promise((resolve, reject) => held.push({ resolve, reject }))) };
    let settled = false;
    const done = loadTypefaces(fonts).then(() => (settled = true));
    expect(fonts.load.mock.calls.map(([font]) => font)).toEqual(INTER_WEIGHTS.map((weight) => `${weight} 16px Inter`));
    held.slice(1).forEach(({ resolve }) => resolve([]));
    await Promise.resolve();
    expect(settled).toBe(false);
    held[0].reject(new Error('no such face'));
    await done;
    expect(settled).toBe(true);
  });
});
