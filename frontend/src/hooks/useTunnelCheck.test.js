import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge.js';
import { notifyNoConnection } from './useConnectionNotifications.js';
import { TUNNEL_CHECK_TIMEOUT_MS, TUNNEL_STALL_MS, useTunnelCheck } from './useTunnelCheck.js';

vi.mock('./useConnectionNotifications.js', () => ({ notifyNoConnection: vi.fn() }));

const LOG = [
  '2026/12/17 19:40:01.100000 [Info] [12] proxy/vless/outbound: tunneling request to tcp:1.1.1.1:443 via 10.0.0.2:443',
  '2026/12/17 19:40:01.200000 [Warning] [12] app/proxyman/outbound: failed to process outbound traffic > proxy/vless/outbound: failed to find an available destination > common/retry: [transport/internet/reality: REALITY: processed invalid connection] > common/retry: all retry attempts failed',
].join('\n');

let bridge;
let clock;
beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  bridge = installFakeBridge().answer('xray_error_log', LOG);
  vi.mocked(notifyNoConnection).mockClear();
});
afterEach(() => vi.useRealTimers());

const up = (serial, traffic = { downloadedBytes: 0, uploadedBytes: 0 }) => ({
  connection: { connected: true, connectedSerial: serial },
  traffic,
});
const down = () => ({ connection: { connected: false, connectedSerial: 1 }, traffic: { downloadedBytes: 0, uploadedBytes: 0 } });

// ASK answers the public-address asks in order: true (answered), false (failed) or a held
// answer the test settles.
function mount(asks, first = up(1)) {
  const ask = vi.fn(() => {
    const next = asks.length > 1 ? asks.shift() : asks[0];
    return next.promise ?? Promise.resolve(next);
  });
  const hook = renderHook(({ now }) => useTunnelCheck(now.connection, now.traffic, ask, { now: () => clock }), {
    initialProps: { now: first },
  });
  return { ...hook, ask };
}

const held = () => {
  let settle;
  const promise = new Promise((resolve) => {
    settle = resolve;
  });
  return { promise, settle };
};

const pass = async (ms) => {
  clock += ms;
  await act(() => vi.advanceTimersByTimeAsync(ms));
};

describe('tunnel check after a connect', () => {
  it('an answered address keeps the connection shown as protected; the log is not read', async () => {
    const { result, ask } = mount([true]);
    await pass(0);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(result.current).toEqual({ linkDown: false, linkError: '' });
    expect(bridge.names()).toEqual([]);
  });

  it('no answer within 10 s: no connection to the server, with the cause from the log, and one notification', async () => {
    const silent = held();
    const { result } = mount([silent]);
    await pass(TUNNEL_CHECK_TIMEOUT_MS - 1);
    expect(result.current.linkDown).toBe(false);
    await pass(1);
    expect(result.current).toEqual({ linkDown: true, linkError: 'REALITY: processed invalid connection' });
    expect(bridge.names()).toEqual(['xray_error_log']);
    expect(notifyNoConnection).toHaveBeenCalledExactlyOnceWith('REALITY: processed invalid connection');
    // The late answer of that ask changes nothing; the next connect's check that is answered
    // brings the protected state back.
    await act(async () => silent.settle(true));
  });

  it('a failed ask is no connection at once; a later answered check (a switch) returns to connected', async () => {
    const { result, rerender } = mount([false, true]);
    await pass(0);
    expect(result.current.linkDown).toBe(true);
    rerender({ now: up(2) });
    await pass(0);
    expect(result.current).toEqual({ linkDown: false, linkError: '' });
    expect(notifyNoConnection).toHaveBeenCalledTimes(1);
  });

  it('a disconnect forgets the state and the answer of a check under way', async () => {
    const silent = held();
    const { result, rerender } = mount([silent]);
    rerender({ now: down() });
    await pass(TUNNEL_CHECK_TIMEOUT_MS);
    expect(result.current.linkDown).toBe(false);
    expect(bridge.names()).toEqual([]);
    expect(notifyNoConnection).not.toHaveBeenCalled();
  });
});

describe('tunnel check while connected', () => {
  const traffic = (downloadedBytes, uploadedBytes) => ({ downloadedBytes, uploadedBytes });

  it('asks again when nothing was received for 30 s while bytes were sent, at most every 30 s', async () => {
    const { rerender, ask } = mount([true], up(1, traffic(100, 100)));
    await pass(0);
    expect(ask).toHaveBeenCalledTimes(1);
    // Sent grows, received stands still: at 30 s, not before.
    for (const [ms, sent] of [[10_000, 200], [10_000, 300], [9_000, 400]]) {
      await pass(ms);
      rerender({ now: up(1, traffic(100, sent)) });
    }
    expect(ask).toHaveBeenCalledTimes(1);
    await pass(1_000);
    rerender({ now: up(1, traffic(100, 500)) });
    await pass(0);
    expect(ask).toHaveBeenCalledTimes(2);
    // Still stalled right after that check: the next one only 30 s later.
    await pass(5_000);
    rerender({ now: up(1, traffic(100, 600)) });
    await pass(0);
    expect(ask).toHaveBeenCalledTimes(2);
    await pass(TUNNEL_STALL_MS);
    rerender({ now: up(1, traffic(100, 700)) });
    await pass(0);
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['received bytes move', (t) => traffic(100 + t, 100 + t)],
    ['nothing is sent either', () => traffic(100, 100)],
  ])('does not ask when %s', async (_, at) => {
    const { rerender, ask } = mount([true], up(1, at(0)));
    await pass(0);
    for (let t = 1; t <= 8; t += 1) {
      await pass(10_000);
      rerender({ now: up(1, at(t)) });
    }
    expect(ask).toHaveBeenCalledTimes(1);
  });

});
