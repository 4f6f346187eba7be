import { useCallback, useEffect, useRef, useState } from 'react';
import { emergencyResetKillSwitch, failureText, getKillSwitchStatus, setKillSwitch } from '../lib/commands.js';
import { readStored, writeStored } from '../lib/storage.js';
import { useMounted } from './useMounted.js';

export const NO_SERVER_ERROR = 'Не выбран сервер для Kill Switch.';
export const EMERGENCY_PREFIX = 'Аварийный сброс';

// The server a kill switch is aimed at: address and port.
const aimOf = (profile) => `${profile.address}|${profile.port}`;

// The kill-switch toggle, whether the kill switch is in force, and its emergency reset.
//
// It follows the connection (`connection` is what useVpnConnection gives): it is always aimed
// at the server of the running connection (`connectedProfile`), never at a server that is
// merely selected, and every connect that ends connected (`connectedSerial` counts them)
// engages a waiting kill switch, or re-aims one in force for another server, right away.
// A failed engage leaves the connection up and the toggle on: the kill switch stays waiting.
//
// Operations run one after another. A press of the toggle while another operation runs or
// waits sends nothing (the pages disable the toggle meanwhile); the engage after a connect and
// the emergency reset are never dropped: they wait their turn. A reset pressed while one is
// already waiting or running is that same reset (`resetBusy` is true from the press until it
// has answered).
//
// At start the back end is asked whether a kill switch is still in force, so the toggle never
// reads off while the firewall blocks; it then counts as in force for the running connection.
export function useKillSwitch(connection, setAppError) {
  const { connected, connectedProfile, connectedSerial } = connection;
  const [killSwitchUi, setUiState] = useState(() => readStored('killSwitch'));
  const [killSwitchActive, setActiveState] = useState(false);
  const [pending, setPending] = useState(0);
  const [resetBusy, setResetBusy] = useState(false);
  const mounted = useMounted();
  const uiRef = useRef(killSwitchUi);
  const activeRef = useRef(false);
  // The server the kill switch in force is aimed at; null while that is not known (found in
  // force at start): the back end re-aims it at every connect, so it follows the connection.
  const aimRef = useRef(null);
  const tail = useRef(Promise.resolve());
  const queued = useRef(0);
  const reset = useRef(null);
  const profileRef = useRef(connectedProfile);
  profileRef.current = connectedProfile;

  const setUi = useCallback(
    (on) => {
      uiRef.current = on;
      if (mounted.current) setUiState(on);
      writeStored('killSwitch', on);
    },
    [mounted],
  );
  const setActive = useCallback(
    (on, aim = null) => {
      activeRef.current = on;
      aimRef.current = on ? aim : null;
      if (mounted.current) setActiveState(on);
    },
    [mounted],
  );
  const report = useCallback(
    (text) => {
      if (mounted.current) setAppError(text);
    },
    [setAppError, mounted],
  );

  // Runs OPERATION once every operation before it has ended; answers when it has ended.
  const enqueue = useCallback(
    (operation) => {
      queued.current += 1;
      if (mounted.current) setPending(queued.current);
      const run = tail.current.then(operation).finally(() => {
        queued.current -= 1;
        if (mounted.current) setPending(queued.current);
      });
      tail.current = run.catch(() => {});
      return run;
    },
    [mounted],
  );

  useEffect(() => {
    let live = true;
    getKillSwitchStatus().then(
      (inForce) => {
        if (!live || inForce !== true) return;
        setActive(true);
        setUi(true);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [setActive, setUi]);

  const engage = useCallback(
    async (profile) => {
      if (!uiRef.current) return;
      const aim = aimOf(profile);
      if (activeRef.current && (aimRef.current === null || aimRef.current === aim)) {
        aimRef.current = aim;
        return;
      }
      try {
        await setKillSwitch(true, profile.address, profile.port);
        setActive(true, aim);
        report('');
      } catch (failure) {
        report(`Kill Switch: ${failureText(failure)}`);
      }
    },
    [setActive, report],
  );

  // Every connect that ended connected: engage (or re-aim) a kill switch whose toggle is on.
  useEffect(() => {
    const profile = profileRef.current;
    if (connectedSerial > 0 && profile) enqueue(() => engage(profile));
  }, [connectedSerial, enqueue, engage]);

  const toggleKillSwitch = useCallback(async () => {
    if (queued.current > 0) return;
    await enqueue(async () => {
      try {
        if (uiRef.current) {
          await setKillSwitch(false, null);
          setActive(false);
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
        setActive(true, aimOf(connectedProfile));
        report('');
      } catch (failure) {
        setUi(false);
        report(`Kill Switch: ${failureText(failure)}`);
      }
    });
  }, [enqueue, connected, connectedProfile, setUi, setActive, report]);

  const emergencyKillSwitchReset = useCallback(() => {
    if (reset.current) return reset.current;
    setResetBusy(true);
    reset.current = enqueue(async () => {
      try {
        await emergencyResetKillSwitch();
        setActive(false);
        setUi(false);
        report('');
      } catch (failure) {
        report(`${EMERGENCY_PREFIX} Kill Switch: ${failureText(failure)}`);
      }
    }).finally(() => {
      reset.current = null;
      if (mounted.current) setResetBusy(false);
    });
    return reset.current;
  }, [enqueue, setUi, setActive, report, mounted]);

  return {
    killSwitchUi,
    killSwitchActive,
    killSwitchBusy: pending > 0,
    resetBusy,
    toggleKillSwitch,
    emergencyKillSwitchReset,
  };
}
