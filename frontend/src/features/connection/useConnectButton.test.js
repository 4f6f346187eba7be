import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseVlessUri } from '../../lib/subscription.js';
import { coreState, deferred, fail, installFakeBridge } from '../../test/fakeBridge.js';
import { readState } from './connectionState.js';
import { FALLBACK_MESSAGE, useConnectButton } from './useConnectButton.js';

const berlin = parseVlessUri('vless://u1@de.example.net:443?sni=a.example#Berlin', 0);
const paris = parseVlessUri('vless://u2@fr.example.net:8443#Paris', 1);
const serverOf = (entry) => ({ name: entry.name, address: entry.profile.address, port: entry.profile.port });

let bridge;
let core;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  // The core as the hook sees it: what the fake bridge's core holds, asked again by refresh.
  let held = readState(bridge.core);
  core = { stateNow: () => held, refresh: vi.fn(async () => (held = readState(bridge.core))) };
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mountWith(state) {
  bridge.core = coreState(state);
  await core.refresh();
  return renderHook(() => useConnectButton(core));
}

describe('what a press does, decided from the core\'s state when it runs', () => {
  it.each([
    ['nothing runs: connect', { state: 'disconnected' }, berlin, ['xray_connect']],
    ['the core ended: connect', { state: 'error', cause: 'exit 23' }, berlin, ['xray_connect']],
    ['connected to that server: disconnect', { state: 'connected', server: serverOf(berlin) }, berlin, ['xray_disconnect']],
    ['no link to that server: disconnect', { state: 'no_link', server: serverOf(berlin) }, berlin, ['xray_disconnect']],
    ['still verifying that server: disconnect', { state: 'connecting', server: serverOf(berlin) }, berlin, ['xray_disconnect']],
    ['connected to another server: switch', { state: 'connected', server: serverOf(paris) }, berlin, ['xray_disconnect', 'xray_connect']],
    ['connected to another server at the same address and port (another key): switch', { state: 'connected', server: { ...serverOf(berlin), name: 'Berlin (other key)' } }, berlin, ['xray_disconnect', 'xray_connect']],
    ['a tunnel whose server the core does not name: switch', { state: 'connected', server: null }, berlin, ['xray_disconnect', 'xray_connect']],
  ])('%s', async (_, state, entry, sent) => {
    const { result } = await mountWith(state);
    let done;
    act(() => {
      done = result.current.press(entry);
    });
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await act(() => done);
    expect(bridge.names('connection_state')).toEqual(sent);
    expect(result.current.running).toBe(false);
    expect(core.refresh).toHaveBeenCalledTimes(2); // the mount's and the one after the press
  });

  it('no entry writes the console line and sends nothing', async () => {
    const { result } = await mountWith({});
    await act(() => result.current.press(null));
    expect(console.log).toHaveBeenCalledWith('CONNECT SERVER:', null);
    expect(bridge.calls).toEqual([]);
  });
});

describe('failures', () => {
  it.each([
    ['a refused connect', 'wintun.dll not found', 'wintun.dll not found'],
    ['a failure without text', '', FALLBACK_MESSAGE],
  ])('%s shows the connect message box; the state stays the core\'s', async (_, text, message) => {
    bridge.answer('xray_connect', fail(text));
    const { result } = await mountWith({});
    await act(() => result.current.press(berlin));
    expect(window.alert).toHaveBeenCalledWith(`NEROLAN CONNECT ERROR\n\n${message}`);
    expect(console.error).toHaveBeenCalledWith('VPN CONNECT ERROR:', text);
    expect(result.current.running).toBe(false);
  });

  it('a failed disconnect writes the console line without a message box', async () => {
    bridge.answer('xray_disconnect', fail('Xray state lock error'));
    const { result } = await mountWith({ state: 'connected', server: serverOf(berlin) });
    await act(() => result.current.press(berlin));
    expect(console.error).toHaveBeenCalledWith('VPN DISCONNECT ERROR:', 'Xray state lock error');
    expect(window.alert).not.toHaveBeenCalled();
  });

  it('a switch disconnects, waits 1500 ms, and after a failed attempt disconnects, waits 1200 ms and tries once more', async () => {
    bridge.answer('xray_connect', fail('first refused'), null);
    const { result } = await mountWith({ state: 'connected', server: serverOf(berlin) });
    let done;
    act(() => {
      done = result.current.press(paris);
    });
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(bridge.names('connection_state')).toEqual(['xray_disconnect']);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.names('connection_state')).toEqual(['xray_disconnect', 'xray_connect', 'xray_disconnect']);
    await act(() => vi.advanceTimersByTimeAsync(1199));
    expect(bridge.names('connection_state')).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => done);
    expect(bridge.callsOf('xray_connect')).toEqual([{ profile: paris.profile }, { profile: paris.profile }]);
    expect(console.warn).toHaveBeenCalledWith('VPN SWITCH FIRST ATTEMPT FAILED, RETRYING:', 'first refused');
    expect(window.alert).not.toHaveBeenCalled();
  });

  it('a switch whose second attempt fails shows the switch message box; there is no third attempt', async () => {
    bridge.answer('xray_connect', fail('refused once'), fail('refused twice'));
    const { result } = await mountWith({ state: 'connected', server: serverOf(berlin) });
    let done;
    act(() => {
      done = result.current.press(paris);
    });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await act(() => done);
    expect(bridge.callsOf('xray_connect')).toHaveLength(2);
    expect(window.alert).toHaveBeenCalledWith('NEROLAN SERVER SWITCH ERROR\n\nrefused twice');
  });
});

describe('the start-up connect', () => {
  it('connects only when no press runs, throws its failure for the caller, and carries out a press kept meanwhile', async () => {
    const held = deferred();
    bridge.answer('xray_connect', held, null);
    const { result } = await mountWith({});
    let startup;
    act(() => {
      startup = result.current.connect(berlin).catch((failure) => `thrown: ${failure}`);
    });
    expect(result.current.running).toBe(true);
    await act(async () => {
      expect(await result.current.connect(paris)).toBe(false); // one at a time
    });
    act(() => {
      result.current.press(paris);
    });
    await act(async () => held.reject('no tun'));
    expect(await startup).toBe('thrown: no tun');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf('xray_connect')).toEqual([{ profile: berlin.profile }, { profile: paris.profile }]);
  });
});
