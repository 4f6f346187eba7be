import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { coreState, deferred, fail, installFakeBridge } from '../../test/fakeBridge.js';
import { readState } from '../connection/connectionState.js';
import { EMERGENCY_PREFIX, useKillSwitch } from './useKillSwitch.js';

let bridge;
let report;
beforeEach(() => {
  bridge = installFakeBridge();
  report = vi.fn();
});

// The hook over the fake bridge's core: what it holds is what refresh last read.
function mount(state = {}) {
  bridge.core = coreState(state);
  let held = readState(bridge.core);
  const refresh = vi.fn(async () => {
    held = readState(bridge.core);
    hook.rerender();
  });
  const hook = renderHook(() => useKillSwitch({ core: held, stateNow: () => held, refresh }, report));
  return { ...hook, refresh };
}

describe('the kill-switch toggle', () => {
  it('shows the core\'s wish and blocking, never its own', async () => {
    const { result } = mount({ killSwitch: { wanted: true, active: false, error: 'engage failed' } });
    expect(result.current).toMatchObject({ killSwitchWanted: true, killSwitchActive: false, killSwitchError: 'engage failed' });
  });

  it('a second press while an operation runs sends nothing; the core is asked again after the first', async () => {
    const held = deferred();
    bridge.answer('set_kill_switch', held);
    const { result, refresh } = mount({ state: 'connected', server: { name: 'x', address: 'de.example.net', port: 8443 } });
    let first;
    act(() => {
      first = result.current.toggleKillSwitch();
    });
    expect(result.current.killSwitchBusy).toBe(true);
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.callsOf('set_kill_switch')).toEqual([{ enabled: true, serverAddress: 'de.example.net', serverPort: 8443 }]);
    await act(async () => {
      bridge.core = coreState({ ...bridge.core, killSwitch: { wanted: true, active: true, error: null }, sequence: 1 });
      held.resolve(null);
      await first;
    });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(result.current).toMatchObject({ killSwitchWanted: true, killSwitchActive: true, killSwitchBusy: false });
    expect(report).toHaveBeenLastCalledWith('');
  });
});

describe('emergency reset', () => {
  it('a failed one reports with its prefix; a later one clears the line', async () => {
    const { result } = mount({ killSwitch: { wanted: true, active: true, error: null } });
    bridge.answer('emergency_reset_kill_switch', fail('PowerShell: code 1'), null);
    await act(() => result.current.emergencyKillSwitchReset());
    expect(report).toHaveBeenLastCalledWith(`${EMERGENCY_PREFIX} Kill Switch: PowerShell: code 1`);
    await act(() => result.current.emergencyKillSwitchReset());
    expect(report).toHaveBeenLastCalledWith('');
  });

  it.each([
    ['answers', (held) => held.resolve(null)],
    ['fails', (held) => held.reject('Kill Switch task error: cancelled')],
  ])('pressed while a toggle runs, it runs once after that toggle %s, busy from the press', async (_, settle) => {
    const held = deferred();
    const reset = deferred();
    bridge.answer('set_kill_switch', held);
    bridge.answer('emergency_reset_kill_switch', reset);
    const { result } = mount();
    act(() => {
      result.current.toggleKillSwitch();
    });
    await act(async () => {
      result.current.emergencyKillSwitchReset();
    });
    expect(result.current.resetBusy).toBe(true);
    await act(async () => {
      result.current.emergencyKillSwitchReset(); // the same reset, not a second one
    });
    expect(bridge.names('connection_state')).toEqual(['set_kill_switch']);
    await act(async () => settle(held));
    // The toggle's end asks the core again before the reset goes: wait for the reset's request.
    await waitFor(() => expect(bridge.names('connection_state')).toEqual(['set_kill_switch', 'emergency_reset_kill_switch']));
    expect(result.current.resetBusy).toBe(true);
    await act(async () => reset.resolve(null));
    await waitFor(() => expect(result.current).toMatchObject({ resetBusy: false, killSwitchBusy: false }));
    expect(bridge.names('connection_state')).toEqual(['set_kill_switch', 'emergency_reset_kill_switch']);
  });
});
