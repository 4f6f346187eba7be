import { describe, expect, it, vi } from 'vitest';

vi.mock('./updater.js', () => ({ downloadAndInstall: vi.fn() }));
vi.mock('../../lib/native.js', () => ({ relaunch: vi.fn() }));

const { downloadAndInstall } = await import('./updater.js');
const { relaunch } = await import('../../lib/native.js');
const { errorText, installUpdate, nextProgress, percentOf, progressStart } = await import('./progress.js');

const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const finished = { event: 'Finished' };

const run = (events) => events.reduce(nextProgress, progressStart());

describe('update progress', () => {
  it.each([
    // received, expected, percent
    [0, 1000, 0],
    [4, 1000, 0], // 0.4 rounds down
    [5, 1000, 1], // 0.5 rounds up
    [29, 200, 15], // 14.5 exactly: half up, not lost to floating point
    [1, 3, 33],
    [2, 3, 67],
    [999, 1000, 100], // 99.9 rounds up
    [1000, 1000, 100],
    [5000, 1000, 100], // more than announced: capped
  ])('%i of %i bytes is %i %%', (received, expected, percent) => {
    expect(percentOf(received, expected)).toBe(percent);
    expect(run([started(expected), chunk(received)]).percent).toBe(percent);
  });

  it.each([
    ['an announced length', [started(400), chunk(100), chunk(100)], { expected: 400, received: 200, percent: 50, finished: false }],
    ['no length', [started(undefined), chunk(100), chunk(100)], { expected: 0, received: 200, percent: 0, finished: false }],
    ['a null length', [started(null), chunk(7)], { expected: 0, received: 7, percent: 0, finished: false }],
    ['no length, then the end', [started(null), chunk(7), finished], { expected: 0, received: 7, percent: 100, finished: true }],
    ['a short download, then the end', [started(400), chunk(1), finished], { expected: 400, received: 1, percent: 100, finished: true }],
    ['a second start', [started(10), chunk(10), started(1000), chunk(10)], { expected: 1000, received: 10, percent: 1, finished: false }],
    ['chunks past the length', [started(10), chunk(8), chunk(8), chunk(8)], { expected: 10, received: 24, percent: 100, finished: false }],
    ['an unknown event', [started(10), chunk(5), { event: 'Paused' }], { expected: 10, received: 5, percent: 50, finished: false }],
  ])('follows %s', (_name, events, expected) => {
    expect(run(events)).toEqual(expected);
  });

  it('reports each step, then the install, then asks for the restart', async () => {
    const order = [];
    downloadAndInstall.mockImplementation(async (update, onEvent) => {
      order.push(`download ${update.rid}`);
      onEvent(started(4));
      onEvent(chunk(1));
      onEvent(finished);
      order.push('install returned');
    });
    relaunch.mockImplementation(async () => order.push('restart'));
    await installUpdate({ rid: 7 }, {
      onProgress: ({ percent, finished }) => order.push(`${percent}${finished ? ' finished' : ''}`),
      onInstalling: () => order.push('installing'),
    });
    expect(order).toEqual(['download 7', '0', '25', '100 finished', 'install returned', 'installing', 'restart']);
  });

  it('fails with the download and never restarts', async () => {
    relaunch.mockReset();
    downloadAndInstall.mockRejectedValue('signature mismatch');
    const onInstalling = vi.fn();
    await expect(installUpdate({ rid: 1 }, { onProgress: () => {}, onInstalling })).rejects.toBe('signature mismatch');
    expect(onInstalling).not.toHaveBeenCalled();
    expect(relaunch).not.toHaveBeenCalled();
  });

  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [404, '404'],
  ])('gives %o as the error text %j', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
