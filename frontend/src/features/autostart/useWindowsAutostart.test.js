import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fail, installFakeBridge } from '../../test/fakeBridge.js';
import { useWindowsAutostart } from './useWindowsAutostart.js';

afterEach(cleanup);

let bridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

async function mount(startValue) {
  bridge.answer('get_windows_autostart', startValue);
  const setAppError = vi.fn();
  const view = renderHook(() => useWindowsAutostart(setAppError));
  await act(async () => {});
  return { ...view, setAppError };
}

describe('Windows autostart switch', () => {
  it.each([
    [true, true],
    [false, false],
    ['yes', false],
    [fail('schtasks missing'), false],
  ])('the start answer %j shows %s, without a message', async (answer, shown) => {
    const { result, setAppError } = await mount(answer);
    expect(result.current.windowsAutostart).toBe(shown);
    expect(setAppError).not.toHaveBeenCalled();
  });

  it('a switch sends the opposite, shows it on success and empties the message', async () => {
    const { result, setAppError } = await mount(false);
    await act(async () => result.current.toggleWindowsAutostart());
    expect(bridge.callsOf('set_windows_autostart')).toEqual([{ enabled: true }]);
    expect(result.current.windowsAutostart).toBe(true);
    expect(setAppError).toHaveBeenLastCalledWith('');
    await act(async () => result.current.toggleWindowsAutostart());
    expect(bridge.callsOf('set_windows_autostart')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(result.current.windowsAutostart).toBe(false);
  });

  it('a failed switch keeps the value and shows the back end text', async () => {
    bridge.answer('set_windows_autostart', fail('Access is denied.'));
    const { result, setAppError } = await mount(true);
    await act(async () => result.current.toggleWindowsAutostart());
    expect(bridge.callsOf('set_windows_autostart')).toEqual([{ enabled: false }]);
    expect(result.current.windowsAutostart).toBe(true);
    expect(setAppError).toHaveBeenLastCalledWith('Access is denied.');
    expect(result.current.autostartBusy).toBe(false);
  });

  it('is busy while the switch runs and refuses a second one meanwhile', async () => {
    const held = deferred();
    bridge.answer('set_windows_autostart', held);
    const { result } = await mount(false);
    let first;
    act(() => {
      first = result.current.toggleWindowsAutostart();
    });
    expect(result.current.autostartBusy).toBe(true);
    await act(async () => result.current.toggleWindowsAutostart());
    expect(bridge.callsOf('set_windows_autostart')).toHaveLength(1);
    await act(async () => {
      held.resolve(null);
      await first;
    });
    expect(result.current.autostartBusy).toBe(false);
    expect(result.current.windowsAutostart).toBe(true);
  });
});
