import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText, getWindowsAutostart, setWindowsAutostart } from '../../lib/commands.js';
import { useMounted } from '../../hooks/useMounted.js';

// The autostart switch: asked once at start; a change is sent and shown when it succeeds.
export function useWindowsAutostart(setAppError) {
  const [windowsAutostart, setValue] = useState(false);
  const [autostartBusy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useMounted();

  useEffect(() => {
    getWindowsAutostart().then(
      (value) => mounted.current && setValue(value === true),
      () => {},
    );
  }, [mounted]);

  const toggleWindowsAutostart = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    const next = !windowsAutostart;
    try {
      await setWindowsAutostart(next);
      if (mounted.current) {
        setValue(next);
        setAppError('');
      }
    } catch (failure) {
      if (mounted.current) setAppError(failureText(failure));
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, [windowsAutostart, setAppError]);

  return { windowsAutostart, toggleWindowsAutostart, autostartBusy };
}
