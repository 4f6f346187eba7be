import { describe, expect, it } from 'vitest';
import { chartPaths } from './chart.js';

describe('chartPaths', () => {
  it('draws a fixed series against its peak', () => {
    const { line, area, active } = chartPaths([0, 5, 2.5, 3, 0.5, 10]);
    expect(line).toBe('M 0 34 L 20 20 L 40 28 L 60 26.4 L 80 34 L 100 4');
    expect(area).toBe(`${line} L 100 36 L 0 36 Z`);
    expect(active).toBe(true);
  });

  it.each([
    ['42 zeros', new Array(42).fill(0), 34, false],
    ['an empty history (drawn as 42 zeros)', [], 34, false],
    ['samples below 1 against a peak of 1', new Array(42).fill(0.5), 20, true],
    ['0.0005 everywhere', new Array(42).fill(0.0005), 34, false],
  ])('%s', (_name, history, y, active) => {
    const paths = chartPaths(history);
    const points = paths.line.split(/ ?[ML] /).filter(Boolean);
    expect(points).toHaveLength(42);
    expect(points.every((point) => Number(point.split(' ')[1]) === y)).toBe(true);
    expect(points.at(-1)).toBe(`100 ${y}`);
    expect(points[1]).toBe(`${100 / 41} ${y}`);
    expect(paths.active).toBe(active);
  });

  it('puts a single sample at x 0 and the peak of 5 at y 4', () => {
    expect(chartPaths([5]).line).toBe('M 0 4');
    const one = new Array(42).fill(0);
    one[41] = 5;
    expect(chartPaths(one).line.endsWith('L 100 4')).toBe(true);
  });
});
