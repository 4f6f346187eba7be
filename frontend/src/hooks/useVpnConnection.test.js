import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseVlessUri } from '../lib/subscription.js';
import { deferred, fail, installFakeBridge } from '../test/fakeBridge.js';
import { CONFIRM_ERROR, FALLBACK_MESSAGE, profileKey, useVpnConnection } from './useVpnConnection.js';

const berlin = parseVlessUri('vless://u1@de.example.net:443?sni=a.example#Berlin', 0);
const paris = parseVlessUri('vless://u2@fr.example.net:8443#Paris', 1);

let bridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge().answer('xray_status', true);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Starts a press and answers its completion in a box, so the caller can keep going.
function press(result, entry) {
  let done;
  act(() => {
    done = result.current.toggleConnection(entry);
  });
  return { done };
}

async function connectedTo(entry) {
  const hook = renderHook(() => useVpnConnection());
  await act(() => hook.result.current.toggleConnection(entry));
  expect(hook.result.current.status).toBe('connected');
  bridge.calls.length = 0;
  return hook;
}

describe('profileKey', () => {
  it.each([
    [berlin, 'de.example.net|443|u1|a.example||'],
    [{ profile: { address: 'h', port: 1 } }, 'h|1||||'],
    [null, ''],
    [{ name: 'no profile' }, ''],
  ])('%#: %s', (entry, key) => {
    expect(profileKey(entry)).toBe(key);
  });
});

describe('toggleConnection', () => {
  it('connects and confirms with xray_status, then disconnects the same server', async () => {
    const { result } = renderHook(() => useVpnConnection());
    await act(() => result.current.toggleConnection(berlin));
    expect(bridge.calls).toEqual([
      { cmd: 'xray_connect', args: { profile: berlin.profile } },
      { cmd: 'xray_status', args: {} },
    ]);
    expect(result.current).toMatchObject({ status: 'connected', connected: true, connectedProfile: berlin.profile });

    await act(() => result.current.toggleConnection({ ...berlin, name: 'renamed', id: 'other' }));
    expect(bridge.names()).toEqual(['xray_connect', 'xray_status', 'xray_disconnect']);
    expect(result.current).toMatchObject({ status: 'disconnected', connected: false, connectedProfile: null });
  });

  it('no entry writes the console line and sends nothing', async () => {
    const { result } = renderHook(() => useVpnConnection());
    await act(() => result.current.toggleConnection(null));
    expect(console.log).toHaveBeenCalledWith('CONNECT SERVER:', null);
    expect(bridge.calls).toEqual([]);
    expect(result.current.status).toBe('disconnected');
  });

  it.each([
    ['xray_status answers false', () => bridge.answer('xray_status', false), CONFIRM_ERROR],
    ['xray_connect is refused', () => bridge.answer('xray_connect', fail('wintun.dll not found')), 'wintun.dll not found'],
    ['the failure carries no text', () => bridge.answer('xray_connect', fail('')), FALLBACK_MESSAGE],
  ])('a connect whose %s ends in error with the connect message box', async (_, script, message) => {
    script();
    const { result } = renderHook(() => useVpnConnection());
    await act(() => result.current.toggleConnection(berlin));
    expect(result.current.status).toBe('error');
    expect(result.current.connectedProfile).toBeNull();
    expect(window.alert).toHaveBeenCalledWith(`NEROLAN CONNECT ERROR\n\n${message}`);
    expect(console.error).toHaveBeenCalledWith('VPN CONNECT ERROR:', expect.anything());
  });

  it('a failed disconnect reads "error" without a message box; the next press connects', async () => {
    const { result } = await connectedTo(berlin);
    bridge.answer('xray_disconnect', fail('Xray state lock error'));
    await act(() => result.current.toggleConnection(berlin));
    expect(result.current.status).toBe('error');
    expect(window.alert).not.toHaveBeenCalled();
    await act(() => result.current.toggleConnection(berlin));
    expect(bridge.names()).toEqual(['xray_disconnect', 'xray_connect', 'xray_status']);
    expect(result.current.status).toBe('connected');
  });

  it('a switch disconnects, waits 1500 ms, and after a failed attempt disconnects, waits 1200 ms and tries once more', async () => {
    const { result } = await connectedTo(berlin);
    bridge.answer('xray_connect', fail('first refused'), null);
    const { done } = press(result, paris);
    expect(result.current.status).toBe('connecting');
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(bridge.names()).toEqual(['xray_disconnect']);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.names()).toEqual(['xray_disconnect', 'xray_connect', 'xray_disconnect']);
    await act(() => vi.advanceTimersByTimeAsync(1199));
    expect(bridge.names()).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => done);
    expect(bridge.calls).toEqual([
      { cmd: 'xray_disconnect', args: {} },
      { cmd: 'xray_connect', args: { profile: paris.profile } },
      { cmd: 'xray_disconnect', args: {} },
      { cmd: 'xray_connect', args: { profile: paris.profile } },
      { cmd: 'xray_status', args: {} },
    ]);
    expect(console.warn).toHaveBeenCalledWith('VPN SWITCH FIRST ATTEMPT FAILED, RETRYING:', 'first refused');
    expect(result.current).toMatchObject({ status: 'connected', connectedProfile: paris.profile });
  });

  it('a switch whose second attempt fails shows the switch message box; there is no third attempt', async () => {
    const { result } = await connectedTo(berlin);
    bridge.answer('xray_connect', fail('refused once'), fail('refused twice'));
    const { done } = press(result, paris);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await act(() => done);
    expect(bridge.names().filter((name) => name === 'xray_connect')).toHaveLength(2);
    expect(result.current.status).toBe('error');
    expect(window.alert).toHaveBeenCalledWith('NEROLAN SERVER SWITCH ERROR\n\nrefused twice');
  });

  it('a press while an operation runs sends nothing and the hook reads busy', async () => {
    const held = deferred();
    bridge.answer('xray_connect', held);
    const { result } = renderHook(() => useVpnConnection());
    const { done: first } = press(result, berlin);
    expect(result.current.connectionBusy).toBe(true);
    await act(() => result.current.toggleConnection(berlin));
    await act(() => result.current.toggleConnection(paris));
    expect(bridge.names()).toEqual(['xray_connect']);
    held.resolve(null);
    await act(() => first);
    expect(result.current.connectionBusy).toBe(false);

    // During a switch (its 1500 ms wait) and during a disconnect, too.
    const { done: switching } = press(result, paris);
    await act(() => result.current.toggleConnection(berlin));
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await act(() => switching);
    expect(bridge.names()).toEqual(['xray_connect', 'xray_status', 'xray_disconnect', 'xray_connect', 'xray_status']);
    const slow = deferred();
    bridge.answer('xray_disconnect', slow);
    const { done: disconnecting } = press(result, paris);
    expect(result.current.status).toBe('disconnecting');
    await act(() => result.current.toggleConnection(paris));
    slow.resolve(null);
    await act(() => disconnecting);
    expect(bridge.names().filter((name) => name === 'xray_disconnect')).toHaveLength(2);
  });

  it('a connection found at start (no identity) switches on the first press', async () => {
    const { result } = renderHook(() => useVpnConnection());
    act(() => result.current.setStatus('connected'));
    const { done } = press(result, berlin);
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await act(() => done);
    expect(bridge.names()).toEqual(['xray_disconnect', 'xray_connect', 'xray_status']);
  });
});
