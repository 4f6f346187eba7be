import { useCallback, useEffect, useRef, useState } from 'react';
import { emergencyResetKillSwitch, failureText, getKillSwitchStatus, setKillSwitch } from '../lib/commands.js';
import { readStored, writeStored } from '../lib/storage.js';

export const NO_SERVER_ERROR = 'Не выбран сервер для Kill Switch.';
export const EMERGENCY_PREFIX = 'Аварийный сброс';

// The kill-switch toggle, whether the kill switch is in force, and its emergency reset.
// It is always aimed at the server of the running connection (`connectedProfile`), never
// at a server that is merely selected. At start the back end is asked whether a kill
// switch is still in force, so the toggle never reads off while the firewall blocks.
export function useKillSwitch(connected, connectedProfile, setAppError) {
  const [killSwitchUi, setUiState] = useState(() => readStored('killSwitch'));
  const [killSwitchActive, setKillSwitchActiveState] = useState(false);
  const [killSwitchBusy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setUi = useCallback((on) => {
    if (mounted.current) setUiState(on);
    writeStored('killSwitch', on);
  }, []);
  const setKillSwitchActive = useCallback((on) => {
    if (mounted.current) setKillSwitchActiveState(on);
  }, []);
  const report = useCallback(
    (text) => {
      if (mounted.current) setAppError(text);
    },
    [setAppError],
  );

  useEffect(() => {
    let live = true;
    getKillSwitchStatus().then(
      (inForce) => {
        if (!live || inForce !== true) return;
        setKillSwitchActive(true);
        setUi(true);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [setKillSwitchActive, setUi]);

  // One operation at a time.
  const exclusive = useCallback(async (operation) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await operation();
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);

  const toggleKillSwitch = useCallback(
    () =>
      exclusive(async () => {
        try {
          if (killSwitchUi) {
            await setKillSwitch(false, null);
            setKillSwitchActive(false);
            setUi(false);
            report('');
            return;
          }
          setUi(true);
          if (!connected) {
            report('');
            return;
          }
          if (!connectedProfile) throw new Error(NO_SERVER_ERROR);
          await setKillSwitch(true, connectedProfile.address, connectedProfile.port);
          setKillSwitchActive(true);
          report('');
        } catch (failure) {
          setUi(false);
          report(`Kill Switch: ${failureText(failure)}`);
        }
      }),
    [exclusive, killSwitchUi, connected, connectedProfile, setUi, setKillSwitchActive, report],
  );

  const emergencyKillSwitchReset = useCallback(
    () =>
      exclusive(async () => {
        try {
          await emergencyResetKillSwitch();
          setKillSwitchActive(false);
          setUi(false);
          report('');
        } catch (failure) {
          report(`${EMERGENCY_PREFIX} Kill Switch: ${failureText(failure)}`);
        }
      }),
    [exclusive, setUi, setKillSwitchActive, report],
  );

  return {
    killSwitchUi,
    killSwitchActive,
    setKillSwitchActive,
    killSwitchBusy,
    toggleKillSwitch,
    emergencyKillSwitchReset,
  };
}
