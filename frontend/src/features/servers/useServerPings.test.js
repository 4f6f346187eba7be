import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROBES_PER_SERVER, reduceProbes, runPingCycle } from './pings.js';
import { useServerPings } from './useServerPings.js';

afterEach(cleanup);

const server = (n) => ({ id: `10.0.0.${n}:443:u:${n}`, name: `S${n}`, profile: { address: `10.0.0.${n}`, port: 443 } });

describe('reduceProbes', () => {
  it.each([
    [[30, 41, null, null, null], { ping: 36, packetLoss: 60 }],
    [[10, 11, 10, 11, 10], { ping: 10, packetLoss: 0 }],
    [[10, 11, 11, 11, 10.5], { ping: 11, packetLoss: 0 }],
    [[null, null, null, null, null], { ping: null, packetLoss: 100 }],
    [[Number.NaN, Number.POSITIVE_INFINITY, '12', undefined, 20], { ping: 20, packetLoss: 80 }],
  ])('%j reduce to %j', (outcomes, reduced) => {
    expect(reduceProbes(outcomes)).toEqual(reduced);
  });
});

// The whole list's probes in one call, every server answering `count` times `ms`.
const answering = (ms) =>
  vi.fn(async (targets, count, onAnswers) => {
    targets.forEach((_, i) => onAnswers?.(i, Array(count).fill(ms)));
    return targets.map(() => Array(count).fill(ms));
  });

describe('runPingCycle', () => {
  const one = server(1);

  it('asks for every server\'s probes in one call and reports each server once', async () => {
    const list = [one, server(2), server(3)];
    const probe = vi.fn(async (targets, count, onAnswers) => {
      onAnswers(2, [7, 7, 7, 7, 7]);
      onAnswers(2, [99, 99, 99, 99, 99]); // a second report of a server does not count
      onAnswers(7, [1]); // nor one for no server of the list
      return [[10, 10, 10, 10, 10], [20, null, 20, null, 20], [99, 99, 99, 99, 99]];
    });
    const figures = vi.fn();
    await runPingCycle(list, probe, figures, () => false);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(probe.mock.calls[0].slice(0, 2)).toEqual([
      [
        { address: '10.0.0.1', port: 443 },
        { address: '10.0.0.2', port: 443 },
        { address: '10.0.0.3', port: 443 },
      ],
      PROBES_PER_SERVER,
    ]);
    // The reported server first, the others from the call's answer.
    expect(figures.mock.calls).toEqual([
      [list[2].id, { ping: 7, packetLoss: 0 }],
      [list[0].id, { ping: 10, packetLoss: 0 }],
      [list[1].id, { ping: 20, packetLoss: 40 }],
    ]);
  });

  it.each([
    ['answers in any order', [null, 41, null, 30, null], { ping: 36, packetLoss: 60 }],
    ['entries that are not finite numbers are lost', [Number.NaN, '12', 20, undefined, Number.POSITIVE_INFINITY], { ping: 20, packetLoss: 80 }],
    ['missing entries are lost', [10, 20], { ping: 15, packetLoss: 60 }],
    ['entries beyond five do not count', [10, 10, 10, 10, 10, 99, null], { ping: 10, packetLoss: 0 }],
    ['a failed resolution loses all five', 'DNS error: no such name', { ping: null, packetLoss: 100 }],
    ['an answer that is not a list loses all five', 12, { ping: null, packetLoss: 100 }],
  ])('%s', async (_, answers, reduced) => {
    const figures = vi.fn();
    await runPingCycle([one], async () => [answers], figures, () => false);
    expect(figures.mock.calls).toEqual([[one.id, reduced]]);
  });

  it('unstreamed, asks for no reports and reports every server from the one answer', async () => {
    const list = [one, server(2)];
    const probe = vi.fn(async () => [[10, 10, 10, 10, 10], 'DNS error: no such name']);
    const figures = vi.fn();
    await runPingCycle(list, probe, figures, () => false, { stream: false });
    expect(probe.mock.calls).toEqual([[[{ address: '10.0.0.1', port: 443 }, { address: '10.0.0.2', port: 443 }], PROBES_PER_SERVER]]);
    expect(figures.mock.calls).toEqual([
      [one.id, { ping: 10, packetLoss: 0 }],
      [list[1].id, { ping: null, packetLoss: 100 }],
    ]);
  });

  it('a rejected call loses every server\'s probes, and a cancelled cycle reports nothing', async () => {
    const list = [one, server(2)];
    const figures = vi.fn();
    await runPingCycle(list, async () => Promise.reject('Ping task error: broken'), figures, () => false);
    expect(figures.mock.calls).toEqual(list.map((s) => [s.id, { ping: null, packetLoss: 100 }]));
    figures.mockClear();
    await runPingCycle(list, answering(5), figures, () => true);
    expect(figures).not.toHaveBeenCalled();
  });

  it('does not send entries the back end would refuse: they alone count as lost', async () => {
    const broken = [
      { id: 'no-port', profile: { address: 'x.example' } },
      { id: 'bad-port', profile: { address: 'x.example', port: 70000 } },
      { id: 'no-address', profile: { port: 443 } },
    ];
    const probe = answering(8);
    const figures = vi.fn();
    await runPingCycle([broken[0], one, ...broken.slice(1)], probe, figures, () => false);
    expect(probe.mock.calls[0][0]).toEqual([{ address: '10.0.0.1', port: 443 }]);
    expect(new Map(figures.mock.calls)).toEqual(
      new Map([
        [one.id, { ping: 8, packetLoss: 0 }],
        ...broken.map((s) => [s.id, { ping: null, packetLoss: 100 }]),
      ]),
    );
  });
});

// The back end as it probes: every server's probes in one call, a live server's answers
// (`ms` each, 20 unless set) reported after 20 ms when the call asks for reports, a dead one's
// after the 1800 ms limit with nulls, the call answering when the last is in; it counts the
// calls, the probes asked for and whether each call asked for reports.
function probeBackEnd({ dead }) {
  const stats = { sent: 0, probes: 0, ms: 20, streamed: [] };
  const probe = (targets, count, onAnswers) =>
    new Promise((resolve) => {
      stats.sent += 1;
      stats.probes += targets.length * count;
      stats.streamed.push(typeof onAnswers === 'function');
      const all = new Array(targets.length);
      let left = targets.length;
      const ms = stats.ms;
      targets.forEach((target, i) => {
        const silent = dead(target.address);
        setTimeout(() => {
          all[i] = Array(count).fill(silent ? null : ms);
          onAnswers?.(i, all[i]);
          if (--left === 0) resolve(all);
        }, silent ? 1800 : 20);
      });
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

  it('one call a cycle; each answering server on screen within a frame, the answers of a frame in one update', async () => {
    const servers = Array.from({ length: 300 }, (_, i) => ({ ...server(i % 250), id: `s${i}`, profile: { address: `10.0.${i % 2}.${i}`, port: 443 } }));
    const dead = (address) => address.startsWith('10.0.1.');
    const backEnd = probeBackEnd({ dead });
    const frames = fakeFrames();
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useServerPings(servers, { probe: backEnd.probe, clock, frame: frames.frame });
    });
    expect(backEnd.stats).toMatchObject({ sent: 1, probes: 1500 }); // the whole cycle in one call

    const before = renders;
    await act(async () => vi.advanceTimersByTimeAsync(20 + 16));
    const live = servers.filter((s) => !dead(s.profile.address));
    for (const s of live) {
      expect(result.current.serverPings[s.id]).toBe(20);
      expect(result.current.serverPacketLoss[s.id]).toBe(0);
    }
    expect(Object.keys(result.current.serverPings)).toHaveLength(150); // the silent ones are still out
    expect(frames.scheduled).toBe(1); // 150 answers, one update
    expect(renders - before).toBe(1);

    await act(async () => vi.advanceTimersByTimeAsync(1800));
    expect(Object.keys(result.current.serverPings)).toHaveLength(300);
    expect(result.current.serverPings.s1).toBeNull();
    expect(result.current.serverPacketLoss.s1).toBe(100);
    expect({ ...result.current.serverPacketLoss }).toMatchObject({ s0: 0, s1: 100, s299: 100 });
    expect(backEnd.stats.sent).toBe(1); // nothing more until the next cycle is due
    await act(async () => vi.advanceTimersByTimeAsync(5000 - 1836));
    expect(backEnd.stats).toMatchObject({ sent: 2, probes: 3000 });
  }, 30_000);

  it('only a new list\'s first cycle streams: later cycles take one answer, merged in one update when it comes', async () => {
    const list = (from) =>
      Array.from({ length: 20 }, (_, i) => ({ ...server(i), id: `s${from + i}`, profile: { address: `10.${i % 2}.0.${from + i}`, port: 443 } }));
    const dead = (address) => address.startsWith('10.1.');
    const backEnd = probeBackEnd({ dead });
    const frames = fakeFrames();
    let renders = 0;
    const first = list(0);
    const { result, rerender } = renderHook(
      ({ servers }) => {
        renders += 1;
        return useServerPings(servers, { probe: backEnd.probe, clock, frame: frames.frame });
      },
      { initialProps: { servers: first } },
    );
    await act(async () => vi.advanceTimersByTimeAsync(20 + 16));
    expect(result.current.serverPings.s0).toBe(20); // streamed: on show within a frame

    backEnd.stats.ms = 25; // the second cycle's live servers answer with new figures
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(backEnd.stats.streamed).toEqual([true, false]);
    expect(result.current.serverPings.s0).toBe(20); // nothing until the cycle's one answer
    const scheduled = frames.scheduled;
    const before = renders;
    await act(async () => vi.advanceTimersByTimeAsync(1800 - 36));
    expect(result.current.serverPings.s0).toBe(25);
    expect(result.current.serverPacketLoss.s1).toBe(100);
    expect(renders - before).toBe(1); // the whole answer in one update
    expect(frames.scheduled).toBe(scheduled); // and no frame asked for

    // A new list streams its first cycle again; so does a list shown anew after an empty one.
    rerender({ servers: list(100) });
    await act(async () => vi.advanceTimersByTimeAsync(20 + 16));
    expect(result.current.serverPings.s100).toBe(25);
    await act(async () => vi.advanceTimersByTimeAsync(1800)); // its first cycle ends
    rerender({ servers: [] });
    rerender({ servers: list(100) });
    await act(async () => vi.advanceTimersByTimeAsync(20 + 16));
    expect(result.current.serverPings.s100).toBe(25);
    expect(backEnd.stats.streamed).toEqual([true, false, true, true]);
  });

  it('a cycle that repeats the figures on show draws nothing; one changed figure draws once', async () => {
    const servers = Array.from({ length: 40 }, (_, i) => ({ ...server(i), id: `s${i}`, profile: { address: `10.1.0.${i}`, port: 443 } }));
    let answerOf = () => [20, 20, 20, 20, 20];
    const probe = vi.fn(async (targets, count, onAnswers) => {
      const all = targets.map((_, i) => answerOf(i));
      all.forEach((answers, i) => onAnswers?.(i, answers));
      return all;
    });
    const frames = fakeFrames();
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useServerPings(servers, { probe, clock, frame: frames.frame });
    });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(result.current.serverPings.s39).toBe(20);
    const settled = renders;
    const shown = result.current.serverPings;

    await act(async () => vi.advanceTimersByTimeAsync(5000)); // the same figures again
    expect(probe).toHaveBeenCalledTimes(2);
    expect(renders).toBe(settled);
    expect(result.current.serverPings).toBe(shown);

    answerOf = (i) => (i === 7 ? [null, null, 30, 30, 30] : [20, 20, 20, 20, 20]);
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(probe).toHaveBeenCalledTimes(3);
    expect(renders).toBe(settled + 1);
    expect(result.current.serverPings.s7).toBe(30);
    expect(result.current.serverPacketLoss.s7).toBe(40);
    expect(result.current.serverPings.s8).toBe(20);

    answerOf = (i) => (i === 7 ? [null, null, null, null, null] : [20, 20, 20, 20, 20]); // only its loss and latency go
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(renders).toBe(settled + 2);
    expect(result.current.serverPings.s7).toBeNull();
    expect(result.current.serverPacketLoss.s7).toBe(100);
  });

  it('probes nothing while the page is hidden and starts a cycle at once when it shows', async () => {
    const probe = answering(15);
    const servers = [server(1), server(2)];
    const { result, rerender } = renderHook(({ active }) => useServerPings(servers, { probe, clock, active }), {
      initialProps: { active: true },
    });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(probe).toHaveBeenCalledTimes(1);
    rerender({ active: false });
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(probe).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0); // no timed work at all while hidden
    expect(result.current.serverPings).toEqual({ [servers[0].id]: 15, [servers[1].id]: 15 }); // the last figures stay
    rerender({ active: true });
    await act(async () => {});
    expect(probe).toHaveBeenCalledTimes(2);
  });

  it('keeps cycling every 5000 ms, without an extra cycle, when the list is replaced by the same servers with new figures', async () => {
    const probe = answering(15);
    const first = [server(1), server(2)];
    const { rerender } = renderHook(({ list }) => useServerPings(list, { probe, clock }), { initialProps: { list: first } });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(probe).toHaveBeenCalledTimes(1);
    rerender({ list: first.map((entry) => ({ ...entry, ping: 15 })) });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(probe).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(4850));
    expect(probe).toHaveBeenCalledTimes(2);
  });

  it('probes nothing for an empty list, drops the cycle of a replaced list and forgets servers no longer listed', async () => {
    const pending = [];
    const probe = vi.fn((targets) => new Promise((resolve) => pending.push(() => resolve(targets.map(() => [30, 30, 30, 30, 30])))));
    const first = [server(1), server(2)];
    const { result, rerender } = renderHook(({ list }) => useServerPings(list, { probe, clock }), { initialProps: { list: [] } });
    expect(probe).not.toHaveBeenCalled();
    expect(result.current).toEqual({ serverPings: {}, serverPacketLoss: {} });
    rerender({ list: first });
    await act(async () => pending.shift()());
    await act(async () => vi.advanceTimersByTimeAsync(20));
    expect(result.current.serverPings).toEqual({ [first[0].id]: 30, [first[1].id]: 30 });

    const second = [server(2), server(3)];
    rerender({ list: second });
    rerender({ list: [server(3)] }); // replaced before its cycle answered: that cycle is dropped
    await act(async () => {});
    expect(probe).toHaveBeenCalledTimes(3);
    await act(async () => pending.shift()());
    expect(result.current.serverPings).toEqual({ [first[0].id]: 30, [first[1].id]: 30 });
    await act(async () => pending.shift()());
    await act(async () => vi.advanceTimersByTimeAsync(20));
    expect(result.current.serverPings).toEqual({ [server(3).id]: 30 });
    rerender({ list: [] });
    expect(result.current).toEqual({ serverPings: {}, serverPacketLoss: {} });
  });
});
