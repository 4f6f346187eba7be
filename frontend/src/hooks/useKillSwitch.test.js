import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fail, installFakeBridge } from '../test/fakeBridge.js';
import { EMERGENCY_PREFIX, NO_SERVER_ERROR, useKillSwitch } from './useKillSwitch.js';

const GERMANY = { address: 'de.example.net', port: 8443 };
const FRANCE = { address: 'fr.example.net', port: 443 };

let bridge;
let setAppError;
beforeEach(() => {
  bridge = installFakeBridge().answer('get_kill_switch_status', false);
  setAppError = vi.fn();
});

// The connection as useVpnConnection gives it: `serial` counts the connects that ended
// connected.
const connection = (profile, serial = 0) => ({
  connected: profile !== null,
  connectedProfile: profile,
  connectedSerial: serial,
});

async function mount(profile, stored, serial = 0) {
  if (stored !== undefined) window.localStorage.setItem('nerolan:killSwitch', stored);
  const hook = renderHook(({ now }) => useKillSwitch(now, setAppError), {
    initialProps: { now: connection(profile, serial) },
  });
  await act(async () => {});
  bridge.calls.length = 0;
  return hook;
}

const storedFlag = () => window.localStorage.getItem('nerolan:killSwitch');
const switchOn = (profile) => ({
  cmd: 'set_kill_switch',
  args: { enabled: true, serverAddress: profile.address, serverPort: profile.port },
});

describe('kill switch toggle', () => {
  it('asks the back end at start: a kill switch still in force shows on and is stored', async () => {
    bridge.answer('get_kill_switch_status', true);
    const { result } = renderHook(() => useKillSwitch(connection(null), setAppError));
    expect(bridge.names()).toEqual(['get_kill_switch_status']);
    await waitFor(() => expect(result.current.killSwitchActive).toBe(true));
    expect(result.current.killSwitchUi).toBe(true);
    expect(storedFlag()).toBe('1');
  });

  it.each([
    ['not in force', false, null, false],
    ['query fails', fail('boom'), '1', true],
  ])('at start, %s: the stored toggle stands', async (_, answer, stored, ui) => {
    bridge.answer('get_kill_switch_status', answer);
    const { result } = await mount(null, stored ?? undefined);
    expect(result.current).toMatchObject({ killSwitchUi: ui, killSwitchActive: false });
  });

  it('switching on while connected aims at the connected server with its port', async () => {
    const { result } = await mount(GERMANY);
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([switchOn(GERMANY)]);
    expect(result.current).toMatchObject({ killSwitchUi: true, killSwitchActive: true, killSwitchBusy: false });
    expect(storedFlag()).toBe('1');
    expect(setAppError).toHaveBeenLastCalledWith('');
  });

  it('connected with no known server refuses with the no-server error', async () => {
    const { result } = renderHook(() => useKillSwitch({ connected: true, connectedProfile: null, connectedSerial: 0 }, setAppError));
    await act(async () => {});
    bridge.calls.length = 0;
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([]);
    expect(result.current.killSwitchUi).toBe(false);
    expect(storedFlag()).toBe('0');
    expect(setAppError).toHaveBeenLastCalledWith(`Kill Switch: Error: ${NO_SERVER_ERROR}`);
  });

  it('switching on while disconnected sends nothing, stores "1" and leaves it waiting; off sends the switch-off', async () => {
    const { result } = await mount(null);
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([]);
    expect(result.current).toMatchObject({ killSwitchUi: true, killSwitchActive: false });
    expect(storedFlag()).toBe('1');
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([{ cmd: 'set_kill_switch', args: { enabled: false, serverAddress: null } }]);
    expect(result.current.killSwitchUi).toBe(false);
    expect(storedFlag()).toBe('0');
  });

  it('a failed switch-off leaves the toggle off and the kill switch counted in force', async () => {
    const { result } = await mount(GERMANY);
    await act(() => result.current.toggleKillSwitch());
    bridge.answer('set_kill_switch', fail('Не удалось восстановить профили'));
    await act(() => result.current.toggleKillSwitch());
    expect(result.current).toMatchObject({ killSwitchUi: false, killSwitchActive: true });
    expect(storedFlag()).toBe('0');
    expect(setAppError).toHaveBeenLastCalledWith('Kill Switch: Не удалось восстановить профили');
  });

  it('a second press while an operation runs sends nothing', async () => {
    const held = deferred();
    bridge.answer('set_kill_switch', held);
    const { result } = await mount(GERMANY);
    let first;
    act(() => {
      first = result.current.toggleKillSwitch();
    });
    expect(result.current.killSwitchBusy).toBe(true);
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([switchOn(GERMANY)]);
    await act(async () => {
      held.resolve(null);
      await first;
    });
    expect(result.current).toMatchObject({ killSwitchUi: true, killSwitchActive: true, killSwitchBusy: false });
  });
});

describe('kill switch after a connect', () => {
  // Each case: the toggle as stored, a kill switch switched on before for a server (or not),
  // the server the next connect ends connected to, and what that connect sends.
  it.each([
    ['waiting: engaged for the connected server', '1', null, GERMANY, [switchOn(GERMANY)]],
    ['off: nothing', '0', null, GERMANY, []],
    ['in force for that server: nothing', '1', GERMANY, GERMANY, []],
    ['in force for another server (a switch): re-aimed', '1', FRANCE, GERMANY, [switchOn(GERMANY)]],
  ])('%s', async (_, stored, before, after, sent) => {
    const { result, rerender } = await mount(before, stored);
    if (before) {
      await act(() => result.current.toggleKillSwitch()); // off
      await act(() => result.current.toggleKillSwitch()); // on, aimed at BEFORE
      bridge.calls.length = 0;
    }
    rerender({ now: connection(after, 1) });
    await act(async () => {});
    expect(bridge.calls).toEqual(sent);
    expect(result.current.killSwitchActive).toBe(stored === '1');
    // The same connection seen again (any other change of the page) sends nothing more.
    rerender({ now: { ...connection(after, 1) } });
    await act(async () => {});
    expect(bridge.calls).toEqual(sent);
  });

  it('a failed engage keeps the connection, the toggle on and the kill switch waiting, and says why', async () => {
    bridge.answer('set_kill_switch', fail('Kill Switch не включён: интерфейс nerolan-tun не появился.'));
    const { result, rerender } = await mount(null, '1');
    rerender({ now: connection(GERMANY, 1) });
    await act(async () => {});
    expect(bridge.calls).toEqual([switchOn(GERMANY)]);
    expect(result.current).toMatchObject({ killSwitchUi: true, killSwitchActive: false, killSwitchBusy: false });
    expect(storedFlag()).toBe('1');
    expect(setAppError).toHaveBeenLastCalledWith('Kill Switch: Kill Switch не включён: интерфейс nerolan-tun не появился.');
  });

  it('found in force at start, it is taken to protect the running connection and not re-aimed', async () => {
    bridge.answer('get_kill_switch_status', true);
    const { result, rerender } = renderHook(({ now }) => useKillSwitch(now, setAppError), {
      initialProps: { now: connection(null) },
    });
    await waitFor(() => expect(result.current.killSwitchActive).toBe(true));
    bridge.calls.length = 0;
    rerender({ now: connection(GERMANY, 1) });
    await act(async () => {});
    expect(bridge.calls).toEqual([]);
    // A later switch to another server re-aims it.
    rerender({ now: connection(FRANCE, 2) });
    await act(async () => {});
    expect(bridge.calls).toEqual([switchOn(FRANCE)]);
  });

  it('an engage after a connect waits for a toggle under way instead of being dropped', async () => {
    const held = deferred();
    bridge.answer('set_kill_switch', held, null);
    const { result, rerender } = await mount(null, '0');
    act(() => {
      result.current.toggleKillSwitch(); // on while disconnected: waits, sends nothing
    });
    await act(async () => {});
    expect(bridge.calls).toEqual([]);
    rerender({ now: connection(GERMANY, 1) });
    await act(async () => {});
    expect(bridge.calls).toEqual([switchOn(GERMANY)]);
    await act(async () => held.resolve(null));
    expect(result.current).toMatchObject({ killSwitchUi: true, killSwitchActive: true });
  });
});

describe('emergency reset', () => {
  it('turns it off; a failed one keeps the toggle and reports with its prefix', async () => {
    const { result } = await mount(GERMANY, '1');
    bridge.answer('emergency_reset_kill_switch', fail('PowerShell: code 1'));
    await act(() => result.current.emergencyKillSwitchReset());
    expect(result.current.killSwitchUi).toBe(true);
    expect(setAppError).toHaveBeenLastCalledWith(`${EMERGENCY_PREFIX} Kill Switch: PowerShell: code 1`);
    bridge.answer('emergency_reset_kill_switch', null);
    await act(() => result.current.emergencyKillSwitchReset());
    expect(result.current).toMatchObject({ killSwitchUi: false, killSwitchActive: false });
    expect(storedFlag()).toBe('0');
  });

  it('pressed while a kill-switch operation runs, it runs once as soon as that has answered, busy from the press', async () => {
    const held = deferred();
    const reset = deferred();
    bridge.answer('set_kill_switch', held);
    bridge.answer('emergency_reset_kill_switch', reset);
    const { result } = await mount(GERMANY);
    act(() => {
      result.current.toggleKillSwitch();
    });
    await act(async () => {
      result.current.emergencyKillSwitchReset();
    });
    expect(result.current.resetBusy).toBe(true);
    // Pressed again while it waits: the same reset, not a second one.
    await act(async () => {
      result.current.emergencyKillSwitchReset();
    });
    expect(bridge.names()).toEqual(['set_kill_switch']);

    await act(async () => held.resolve(null));
    expect(bridge.names()).toEqual(['set_kill_switch', 'emergency_reset_kill_switch']);
    expect(result.current.resetBusy).toBe(true);

    await act(async () => reset.resolve(null));
    expect(bridge.names()).toEqual(['set_kill_switch', 'emergency_reset_kill_switch']);
    expect(result.current).toMatchObject({ resetBusy: false, killSwitchBusy: false, killSwitchUi: false, killSwitchActive: false });
  });

  it('runs even when the operation before it failed', async () => {
    const held = deferred();
    bridge.answer('set_kill_switch', held);
    const { result } = await mount(GERMANY);
    act(() => {
      result.current.toggleKillSwitch();
    });
    await act(async () => {
      result.current.emergencyKillSwitchReset();
    });
    await act(async () => held.reject('Kill Switch task error: cancelled'));
    await waitFor(() => expect(result.current.resetBusy).toBe(false));
    expect(bridge.names()).toEqual(['set_kill_switch', 'emergency_reset_kill_switch']);
    expect(result.current.killSwitchUi).toBe(false);
  });
});
