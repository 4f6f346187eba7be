import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, installFakeBridge } from '../test/fakeBridge.js';
import { EMERGENCY_PREFIX, NO_SERVER_ERROR, useKillSwitch } from './useKillSwitch.js';

const connectedProfile = { address: 'de.example.net', port: 8443 };

let bridge;
let setAppError;
beforeEach(() => {
  bridge = installFakeBridge().answer('get_kill_switch_status', false);
  setAppError = vi.fn();
});

async function mount(connected, profile, stored) {
  if (stored !== undefined) window.localStorage.setItem('nerolan:killSwitch', stored);
  const hook = renderHook(({ on, aimed }) => useKillSwitch(on, aimed, setAppError), {
    initialProps: { on: connected, aimed: profile },
  });
  await act(async () => {});
  bridge.calls.length = 0;
  return hook;
}

const storedFlag = () => window.localStorage.getItem('nerolan:killSwitch');

describe('kill switch', () => {
  it('asks the back end at start: a kill switch still in force shows on and is stored', async () => {
    bridge.answer('get_kill_switch_status', true);
    const { result } = renderHook(() => useKillSwitch(false, null, setAppError));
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
    const { result } = await mount(false, null, stored ?? undefined);
    expect(result.current).toMatchObject({ killSwitchUi: ui, killSwitchActive: false });
  });

  it('switching on while connected aims at the connected server with its port', async () => {
    const { result } = await mount(true, connectedProfile);
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([
      { cmd: 'set_kill_switch', args: { enabled: true, serverAddress: 'de.example.net', serverPort: 8443 } },
    ]);
    expect(result.current).toMatchObject({ killSwitchUi: true, killSwitchActive: true, killSwitchBusy: false });
    expect(storedFlag()).toBe('1');
    expect(setAppError).toHaveBeenLastCalledWith('');
  });

  it('connected with no known server (found at start) refuses with the no-server error', async () => {
    const { result } = await mount(true, null);
    await act(() => result.current.toggleKillSwitch());
    expect(bridge.calls).toEqual([]);
    expect(result.current.killSwitchUi).toBe(false);
    expect(storedFlag()).toBe('0');
    expect(setAppError).toHaveBeenLastCalledWith(`Kill Switch: Error: ${NO_SERVER_ERROR}`);
  });

  it('switching on while disconnected sends nothing, stores "1" and leaves it waiting; off sends the switch-off', async () => {
    const { result } = await mount(false, null);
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
    const { result } = await mount(true, connectedProfile);
    await act(() => result.current.toggleKillSwitch());
    bridge.answer('set_kill_switch', fail('Не удалось восстановить профили'));
    await act(() => result.current.toggleKillSwitch());
    expect(result.current).toMatchObject({ killSwitchUi: false, killSwitchActive: true });
    expect(storedFlag()).toBe('0');
    expect(setAppError).toHaveBeenLastCalledWith('Kill Switch: Не удалось восстановить профили');
  });

  it('the emergency reset turns it off; a failed one keeps the toggle and reports with its prefix', async () => {
    const { result } = await mount(true, connectedProfile, '1');
    bridge.answer('emergency_reset_kill_switch', fail('PowerShell: code 1'));
    await act(() => result.current.emergencyKillSwitchReset());
    expect(result.current.killSwitchUi).toBe(true);
    expect(setAppError).toHaveBeenLastCalledWith(`${EMERGENCY_PREFIX} Kill Switch: PowerShell: code 1`);
    bridge.answer('emergency_reset_kill_switch', null);
    await act(() => result.current.emergencyKillSwitchReset());
    expect(result.current).toMatchObject({ killSwitchUi: false, killSwitchActive: false });
    expect(storedFlag()).toBe('0');
  });
});
