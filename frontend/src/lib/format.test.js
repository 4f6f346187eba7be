import { describe, expect, it } from 'vitest';
import { formatBytes, formatMbps } from './format.js';

describe('formatBytes', () => {
  it.each([
    [-5, '0 B'],
    [0, '0 B'],
    [Number.NaN, '0 B'],
    [0.5, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1075, '1.0 KB'],
    [1076, '1.1 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [1.5 * 1024 ** 4, '1536.00 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatMbps', () => {
  it.each([
    [0, '0.00'],
    [10, '10.00'],
    [0.125, '0.13'],
    [-1, '0.00'],
    [Number.POSITIVE_INFINITY, '0.00'],
  ])('%s Mbit/s reads %s', (mbps, text) => {
    expect(formatMbps(mbps)).toBe(text);
  });
});
