import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_PROBES_IN_FLIGHT, REFUSED, reduceProbes } from '../lib/pings.js';
import { useServerPings } from './useServerPings.js';

afterEach(cleanup);

const BUSY = 'Ping task error: too many tasks are waiting';

const server = (n) => ({ id: `10.0.0.${n}:443:u:${n}`, name: `S${n}`, profile: { address: `10.0.0.${n}`, port: 443 } });

describe('reduceProbes', () => {
  it.each([
    [[30, 41, null, null, null], { ping: 36, packetLoss: 60 }],
    [[10, 11, 10, 11, 10], { ping: 10, packetLoss: 0 }],
    [[10, 11, 11, 11, 10.5], { ping: 11, packetLoss: 0 }],
    [[null, null, null, null, null], { ping: null, packetLoss: 100 }],
    [[Number.NaN, Number.POSITIVE_INFINITY, '12', undefined, 20], { ping: 20, packetLoss: 80 }],
    // A probe the back end turned away unrun is neither an answer nor a loss.
    [[REFUSED, REFUSED, 40, 42, null], { ping: 41, packetLoss: 33 }],
    [[REFUSED, REFUSED, REFUSED, REFUSED, REFUSED], null],
  ])('%j reduce to %j', (outcomes, reduced) => {
    expect(reduceProbes(outcomes)).toEqual(reduced);
  });
});

// The back end's probe lane: `threads` probes run at once, `queue` more wait, the rest are
// refused with the task-failure text. A live server answers after 20 ms, a dead one times
// out after 1800 ms with null.
function probeLane({ threads = 64, queue = 256, dead }) {
  const stats = { sent: 0, refused: 0, maxWaiting: 0, maxOutstanding: 0 };
  let running = 0;
  const waiting = [];
  const start = (job) => {
    running += 1;
    setTimeout(() => {
      running -= 1;
      job.resolve(dead(job.address) ? null : 20);
      if (waiting.length > 0) start(waiting.shift());
    }, dead(job.address) ? 1800 : 20);
  };
  const probe = (address) =>
    new Promise((resolve, reject) => {
      stats.sent += 1;
      const job = { address, resolve };
      if (running < threads) start(job);
      else if (waiting.length < queue) waiting.push(job);
      else {
        stats.refused += 1;
        reject(BUSY);
      }
      stats.maxWaiting = Math.max(stats.maxWaiting, waiting.length);
      stats.maxOutstanding = Math.max(stats.maxOutstanding, running + waiting.length);
    });
  return { probe, stats };
}

describe('useServerPings', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const clock = () => Date.now();

  it('probes 100 servers, half of them dead, without a queue at the back end or a refused probe', async () => {
    const servers = Array.from({ length: 100 }, (_, i) => server(i));
    const dead = (address) => Number(address.split('.').at(-1)) % 2 === 1;
    const lane = probeLane({ dead });
    const { result } = renderHook(() => useServerPings(servers, { probe: lane.probe, clock }));
    await act(async () => vi.advanceTimersByTimeAsync(120_000));

    expect(lane.stats.refused).toBe(0);
    expect(lane.stats.maxWaiting).toBe(0);
    expect(lane.stats.maxOutstanding).toBeLessThanOrEqual(MAX_PROBES_IN_FLIGHT);
    const { serverPings, serverPacketLoss } = result.current;
    expect(serverPings[servers[0].id]).toBe(20);
    expect(serverPacketLoss[servers[0].id]).toBe(0);
    expect(serverPings[servers[1].id]).toBeNull();
    expect(serverPacketLoss[servers[1].id]).toBe(100);
    // A cycle of 250 dead probes takes about 250 / 48 × 1.8 s ≈ 10 s: the next one waits
    // for it instead of piling up, so two minutes hold about a dozen cycles, not 24.
    const cycles = lane.stats.sent / 500;
    expect(cycles).toBeGreaterThanOrEqual(8);
    expect(cycles).toBeLessThanOrEqual(13);
  }, 30_000);

  it('starts a cycle every 5000 ms while the servers answer quickly', async () => {
    const probe = vi.fn(async () => 15);
    const servers = [server(1), server(2)];
    renderHook(() => useServerPings(servers, { probe, clock }));
    await act(async () => vi.advanceTimersByTime(100));
    expect(probe).toHaveBeenCalledTimes(10);
    expect(probe).toHaveBeenCalledWith('10.0.0.1', 443);
    await act(async () => vi.advanceTimersByTime(4950));
    expect(probe).toHaveBeenCalledTimes(20);
  });

  it('keeps a server whose probes were all turned away at its last figures', async () => {
    let busy = false;
    const probe = vi.fn(async () => {
      if (busy) throw BUSY;
      return 25;
    });
    const servers = [server(1)];
    const { result } = renderHook(() => useServerPings(servers, { probe, clock }));
    await act(async () => vi.advanceTimersByTime(100));
    expect(result.current.serverPings).toEqual({ [servers[0].id]: 25 });
    busy = true;
    await act(async () => vi.advanceTimersByTime(5000));
    expect(probe).toHaveBeenCalledTimes(10);
    expect(result.current.serverPings).toEqual({ [servers[0].id]: 25 });
    expect(result.current.serverPacketLoss).toEqual({ [servers[0].id]: 0 });
  });

  it('probes nothing for an empty list and drops the cycle of a replaced list', async () => {
    const pending = [];
    const probe = vi.fn(() => new Promise((resolve) => pending.push(resolve)));
    const first = [server(1)];
    const { result, rerender } = renderHook(({ list }) => useServerPings(list, { probe, clock }), { initialProps: { list: [] } });
    expect(probe).not.toHaveBeenCalled();
    expect(result.current).toEqual({ serverPings: {}, serverPacketLoss: {} });
    rerender({ list: first });
    const second = [server(2)];
    rerender({ list: second });
    await act(async () => {});
    expect(probe).toHaveBeenCalledTimes(10);
    await act(async () => pending.forEach((resolve) => resolve(30)));
    expect(result.current.serverPings).toEqual({ [second[0].id]: 30 });
  });
});
