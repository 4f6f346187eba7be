import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTrafficStats } from './useTrafficStats.js';

const TOTAL_TRAFFIC_KEY = 'nerolan_total_traffic';
const DAILY_TRAFFIC_KEY = 'nerolan_daily_traffic';

afterEach(cleanup);

// A counters stand-in whose answers the test releases one by one.
function fakeCounters() {
  const pending = [];
  const poll = vi.fn(() => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  return {
    poll,
    pending,
    async answer(receivedBytes, sentBytes, adapter = 'nerolan-tun') {
      await act(async () => pending.shift().resolve({ receivedBytes, sentBytes, adapter }));
    },
    async refuse(error) {
      await act(async () => pending.shift().reject(error));
    },
  };
}

let clockMs;
const clock = () => clockMs;
async function advance(ms) {
  clockMs += ms;
  await act(async () => vi.advanceTimersByTime(ms));
}

beforeEach(() => {
  vi.useFakeTimers();
  clockMs = 0;
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('useTrafficStats', () => {
  it('skips a tick while the previous poll is unanswered', async () => {
    const counters = fakeCounters();
    renderHook(() => useTrafficStats(true, { poll: counters.poll, clock }));
    expect(counters.poll).toHaveBeenCalledTimes(1);
    await advance(1500);
    await advance(1500);
    await advance(1500);
    expect(counters.poll).toHaveBeenCalledTimes(1);
    await counters.answer(0, 0);
    await advance(1500);
    expect(counters.poll).toHaveBeenCalledTimes(2);
    expect(counters.pending).toHaveLength(1);
  });

  it('polls nothing while the page is hidden, and at once when it shows, counting the bytes of the hidden time', async () => {
    let received = 0;
    const poll = vi.fn(async () => ({ receivedBytes: received, sentBytes: 0, adapter: 'nerolan-tun' }));
    const { result, rerender } = renderHook(({ visible }) => useTrafficStats(true, { poll, clock, visible }), {
      initialProps: { visible: true },
    });
    const advance = async (ms) => {
      clockMs += ms;
      await act(async () => vi.advanceTimersByTimeAsync(ms));
    };
    await advance(3000);
    expect(poll).toHaveBeenCalledTimes(3); // at once, 1500, 3000
    rerender({ visible: false });
    received = 5_000_000;
    await advance(600_000);
    expect(poll).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0); // nothing left to wake the page
    rerender({ visible: true });
    await act(async () => {});
    expect(poll).toHaveBeenCalledTimes(4);
    expect(result.current.totalDownloadedBytes).toBe(5_000_000);
    expect(JSON.parse(localStorage.getItem(TOTAL_TRAFFIC_KEY)).downloadedBytes).toBe(5_000_000);
    await advance(1500);
    expect(poll).toHaveBeenCalledTimes(5);
  });

  it.each([
    ['a window that starts hidden', ({ rerender }) => rerender({ connected: true, visible: false })],
    ['a connection that comes up while hidden', ({ rerender }) => rerender({ connected: true, visible: false })],
    ['a connection that ends while hidden', ({ rerender }) => rerender({ connected: false, visible: false })],
  ])('%s polls nothing until the page shows', async (what, change) => {
    const poll = vi.fn(async () => ({ receivedBytes: 0, sentBytes: 0, adapter: 'nerolan-tun' }));
    const first = what.includes('comes up') ? { connected: false, visible: false } : { connected: true, visible: false };
    const view = renderHook(({ connected, visible }) => useTrafficStats(connected, { poll, clock, visible }), {
      initialProps: first,
    });
    await act(async () => change(view));
    await advance(60_000);
    expect(poll).not.toHaveBeenCalled();
    view.rerender({ connected: true, visible: true });
    await act(async () => {});
    expect(poll).toHaveBeenCalledTimes(1);
  });

  describe('an answer that arrives after the page hid is stored', () => {
    const stored = () => JSON.parse(localStorage.getItem(TOTAL_TRAFFIC_KEY))?.downloadedBytes ?? null;
    it.each([
      ['the page shows again', ({ rerender }) => rerender({ connected: true, visible: true })],
      ['the page goes away', () => window.dispatchEvent(new Event('pagehide'))],
      ['the connection ends', ({ rerender }) => rerender({ connected: false, visible: false })],
      ['the view is unmounted', ({ unmount }) => unmount()],
    ])('at once when %s', async (_, end) => {
      const counters = fakeCounters();
      const view = renderHook(({ connected, visible }) => useTrafficStats(connected, { poll: counters.poll, clock, visible }), {
        initialProps: { connected: true, visible: true },
      });
      await counters.answer(0, 0);
      await advance(1500); // the next poll goes out, and the page hides before its answer
      view.rerender({ connected: true, visible: false });
      await counters.answer(7000, 0);
      expect(view.result.current.totalDownloadedBytes).toBe(7000);
      expect(stored()).toBeNull();
      await act(async () => end(view));
      expect(stored()).toBe(7000);
    });
  });

  it('gives speeds from the second answer on, and zero speeds but kept bytes after a failed poll', async () => {
    const counters = fakeCounters();
    const { result } = renderHook(() => useTrafficStats(true, { poll: counters.poll, clock }));
    await counters.answer(1000, 1000);
    expect(result.current.downloadMbps).toBe(0);
    await advance(1500);
    await counters.answer(1000 + 1_875_000, 1000);
    expect(result.current.downloadMbps).toBe(10);
    expect(result.current.downloadedBytes).toBe(1_875_000);
    expect(result.current.trafficHistory).toHaveLength(42);
    expect(result.current.trafficHistory.at(-1)).toBe(10);
    await advance(1500);
    await counters.refuse('interface table failed');
    expect(result.current.downloadMbps).toBe(0);
    expect(result.current.downloadedBytes).toBe(1_875_000);
    await advance(1500);
    await counters.answer(1000 + 1_875_000 + 3_750_000, 1000);
    // Measured from the last good sample, about 3 s before.
    expect(result.current.downloadMbps).toBe(10);
    expect(result.current.totalDownloadedBytes).toBe(1_875_000 + 3_750_000);
    expect(JSON.parse(localStorage.getItem(TOTAL_TRAFFIC_KEY))).toEqual({ downloadedBytes: 5_625_000, uploadedBytes: 0 });
  });

  it('drops the answer of a loop stopped by a change of the connection', async () => {
    const counters = fakeCounters();
    const { result, rerender } = renderHook(({ connected }) => useTrafficStats(connected, { poll: counters.poll, clock }), {
      initialProps: { connected: false },
    });
    rerender({ connected: true });
    expect(counters.pending).toHaveLength(2);
    // The new loop's first answer sets the baseline; the old loop's answer then arrives
    // late with a counter from before the connection and must count nothing.
    await act(async () => counters.pending[1].resolve({ receivedBytes: 5_000_000, sentBytes: 0, adapter: 'nerolan-tun' }));
    await act(async () => counters.pending[0].resolve({ receivedBytes: 1, sentBytes: 0, adapter: 'eth0' }));
    counters.pending.splice(0, 2);
    await advance(1500);
    await counters.answer(5_000_500, 0);
    expect(result.current.downloadedBytes).toBe(500);
    expect(result.current.totalDownloadedBytes).toBe(500);
  });

  it('drops the answer of a stopped loop even when it arrives before the new loop answers', async () => {
    const counters = fakeCounters();
    const { result, rerender } = renderHook(({ connected }) => useTrafficStats(connected, { poll: counters.poll, clock }), {
      initialProps: { connected: false },
    });
    rerender({ connected: true });
    // The old loop asked before the connection; its answer would become the reference of
    // the connected period and count the bytes of the time before it.
    await act(async () => counters.pending[0].resolve({ receivedBytes: 1_000_000, sentBytes: 0, adapter: 'nerolan-tun' }));
    await advance(1500);
    await act(async () => counters.pending[1].resolve({ receivedBytes: 5_000_000, sentBytes: 0, adapter: 'nerolan-tun' }));
    expect(result.current.downloadedBytes).toBe(0);
    expect(result.current.downloadMbps).toBe(0);
    expect(result.current.totalDownloadedBytes).toBe(0);
    expect(localStorage.getItem(TOTAL_TRAFFIC_KEY)).toBeNull();
  });

  it('reads the stored totals and days through the one reader of stored values', async () => {
    localStorage.setItem(TOTAL_TRAFFIC_KEY, '{"downloadedBytes":-4000,"uploadedBytes":"25"}');
    localStorage.setItem(DAILY_TRAFFIC_KEY, '[{"date":"2026-03-14","downloadedBytes":-1,"uploadedBytes":5},{"date":"soon"}]');
    const counters = fakeCounters();
    const { result } = renderHook(() => useTrafficStats(false, { poll: counters.poll, clock }));
    expect([result.current.totalDownloadedBytes, result.current.totalUploadedBytes]).toEqual([0, 25]);
    expect(result.current.dailyTraffic).toEqual([{ date: '2026-03-14', downloadedBytes: 0, uploadedBytes: 5 }]);
  });

  it('adds an interval answered just after local midnight to the new date', async () => {
    process.env.TZ = 'Asia/Tokyo';
    try {
      localStorage.setItem(DAILY_TRAFFIC_KEY, JSON.stringify([{ date: '2026-03-14', downloadedBytes: 10, uploadedBytes: 20 }]));
      let wall = new Date('2026-03-14T14:59:58.500Z'); // 23:59:58.5 in Tokyo
      const counters = fakeCounters();
      const { result } = renderHook(() => useTrafficStats(true, { poll: counters.poll, clock, now: () => wall }));
      await counters.answer(0, 0);
      await advance(1500);
      await counters.answer(100, 50);
      wall = new Date('2026-03-14T15:00:00.000Z'); // 00:00 on the 15th in Tokyo
      await advance(1500);
      await counters.answer(300, 50);
      expect(result.current.dailyTraffic).toEqual([
        { date: '2026-03-14', downloadedBytes: 110, uploadedBytes: 70 },
        { date: '2026-03-15', downloadedBytes: 200, uploadedBytes: 0 },
      ]);
      expect(JSON.parse(localStorage.getItem(DAILY_TRAFFIC_KEY))).toEqual(result.current.dailyTraffic);
    } finally {
      delete process.env.TZ;
    }
  });
});
