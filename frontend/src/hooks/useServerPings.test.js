import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROBES_PER_SERVER, REFUSED, reduceProbes, runPingCycle } from '../lib/pings.js';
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

// One server's probes in one call, as the back end answers them: `count` outcomes.
const answering = (ms) => vi.fn(async (address, port, count) => Array(count).fill(ms));

describe('runPingCycle', () => {
  const one = server(1);
  const reduce = async (probe) => {
    const figures = vi.fn();
    await runPingCycle([one], probe, figures, () => false);
    expect(figures).toHaveBeenCalledTimes(1);
    return figures.mock.calls[0];
  };

  it('asks for all of a server\'s probes in one call', async () => {
    const probe = answering(12);
    expect(await reduce(probe)).toEqual([one.id, { ping: 12, packetLoss: 0 }]);
    expect(probe.mock.calls).toEqual([['10.0.0.1', 443, PROBES_PER_SERVER]]);
  });

  it.each([
    ['answers in any order', [null, 41, null, 30, null], { ping: 36, packetLoss: 60 }],
    ['entries that are not finite numbers are lost', [Number.NaN, '12', 20, undefined, Number.POSITIVE_INFINITY], { ping: 20, packetLoss: 80 }],
    ['missing entries are lost', [10, 20], { ping: 15, packetLoss: 60 }],
    ['entries beyond five do not count', [10, 10, 10, 10, 10, 99, null], { ping: 10, packetLoss: 0 }],
    ['an answer that is not a list loses all five', 12, { ping: null, packetLoss: 100 }],
    ['a rejection loses all five', new Error('DNS error: no such name'), { ping: null, packetLoss: 100 }],
    ['a busy refusal ran none of them', 'Ping task error: too many tasks are waiting', null],
  ])('%s', async (_, answer, figures) => {
    const probe = vi.fn(async () => {
      if (answer instanceof Error) throw answer.message;
      if (typeof answer === 'string') throw answer;
      return answer;
    });
    expect(await reduce(probe)).toEqual([one.id, figures]);
  });
});

// The back end as it probes now: every server's probes at once, a live server answering after
// 20 ms, a dead one after the 1800 ms limit with nulls; it counts the calls and the probes asked for.
function probeBackEnd({ dead }) {
  const stats = { sent: 0, probes: 0 };
  const probe = (address, port, count) =>
    new Promise((resolve) => {
      stats.sent += 1;
      stats.probes += count;
      setTimeout(() => resolve(Array(count).fill(dead(address) ? null : 20)), dead(address) ? 1800 : 20);
    });
  return { probe, stats };
}

// Animation frames on the fake clock: every 16 ms, counted.
function fakeFrames() {
  const frames = { scheduled: 0 };
  frames.frame = (callback) => {
    frames.scheduled += 1;
    setTimeout(callback, 16);
  };
  return frames;
}

describe('useServerPings', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const clock = () => Date.now();

  it('shows each answering server within a frame of its answer, and every figure within one round', async () => {
    const servers = Array.from({ length: 300 }, (_, i) => ({ ...server(i % 250), id: `s${i}`, profile: { address: `10.0.${i % 2}.${i}`, port: 443 } }));
    const dead = (address) => address.startsWith('10.0.1.');
    const backEnd = probeBackEnd({ dead });
    const frames = fakeFrames();
    const { result } = renderHook(() => useServerPings(servers, { probe: backEnd.probe, clock, frame: frames.frame }));
    expect(backEnd.stats).toEqual({ sent: 300, probes: 1500 }); // the whole cycle at once, one call a server

    await act(async () => vi.advanceTimersByTimeAsync(20 + 16));
    const live = servers.filter((s) => !dead(s.profile.address));
    for (const s of live) {
      expect(result.current.serverPings[s.id]).toBe(20);
      expect(result.current.serverPacketLoss[s.id]).toBe(0);
    }
    expect(Object.keys(result.current.serverPings)).toHaveLength(150); // the silent ones are still out
    expect(frames.scheduled).toBe(1); // 150 answers, one update

    await act(async () => vi.advanceTimersByTimeAsync(1800));
    expect(Object.keys(result.current.serverPings)).toHaveLength(300);
    expect(result.current.serverPings.s1).toBeNull();
    expect(result.current.serverPacketLoss.s1).toBe(100);
    expect(backEnd.stats.sent).toBe(300); // nothing more until the next cycle is due
    await act(async () => vi.advanceTimersByTimeAsync(5000 - 1836));
    expect(backEnd.stats).toEqual({ sent: 600, probes: 3000 });
  }, 30_000);

  it('probes nothing while the page is hidden and starts a cycle at once when it shows', async () => {
    const probe = answering(15);
    const servers = [server(1), server(2)];
    const { result, rerender } = renderHook(({ active }) => useServerPings(servers, { probe, clock, active }), {
      initialProps: { active: true },
    });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(probe).toHaveBeenCalledTimes(2);
    rerender({ active: false });
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(probe).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0); // no timed work at all while hidden
    expect(result.current.serverPings).toEqual({ [servers[0].id]: 15, [servers[1].id]: 15 }); // the last figures stay
    rerender({ active: true });
    await act(async () => {});
    expect(probe).toHaveBeenCalledTimes(4);
  });

  it('keeps cycling, without an extra one, when the list is replaced by the same servers with new figures', async () => {
    const probe = answering(15);
    const first = [server(1), server(2)];
    const { rerender } = renderHook(({ list }) => useServerPings(list, { probe, clock }), { initialProps: { list: first } });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(probe).toHaveBeenCalledTimes(2);
    rerender({ list: first.map((entry) => ({ ...entry, ping: 15 })) });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(probe).toHaveBeenCalledTimes(2);
    await act(async () => vi.advanceTimersByTimeAsync(4850));
    expect(probe).toHaveBeenCalledTimes(4);
  });

  it('starts a cycle every 5000 ms while the servers answer quickly', async () => {
    const probe = answering(15);
    const servers = [server(1), server(2)];
    renderHook(() => useServerPings(servers, { probe, clock }));
    await act(async () => vi.advanceTimersByTime(100));
    expect(probe).toHaveBeenCalledTimes(2);
    expect(probe).toHaveBeenCalledWith('10.0.0.1', 443, 5);
    await act(async () => vi.advanceTimersByTime(4950));
    expect(probe).toHaveBeenCalledTimes(4);
  });

  it('keeps a server whose probes were all turned away at its last figures', async () => {
    let busy = false;
    const probe = vi.fn(async (address, port, count) => {
      if (busy) throw BUSY;
      return Array(count).fill(25);
    });
    const servers = [server(1)];
    const { result } = renderHook(() => useServerPings(servers, { probe, clock }));
    await act(async () => vi.advanceTimersByTime(100));
    expect(result.current.serverPings).toEqual({ [servers[0].id]: 25 });
    busy = true;
    await act(async () => vi.advanceTimersByTime(5000));
    expect(probe).toHaveBeenCalledTimes(2);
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
    expect(probe).toHaveBeenCalledTimes(2);
    await act(async () => pending.forEach((resolve) => resolve([30, 30, 30, 30, 30])));
    expect(result.current.serverPings).toEqual({ [second[0].id]: 30 });
  });
});
