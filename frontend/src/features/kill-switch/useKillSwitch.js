import { useCallback, useEffect, useRef, useState } from 'react';
import { emergencyResetKillSwitch, failureText, setKillSwitch } from '../../lib/commands.js';
import { useMounted } from '../../hooks/useMounted.js';
import { isRouted } from '../connection/connectionState.js';

export const EMERGENCY_PREFIX = 'Аварийный сброс';

// The kill-switch toggle and its emergency reset. The core keeps the user's wish
// (`killSwitchWanted`) and engages, re-aims and releases the blocking as the connection
// comes and goes; the page only sends the wish and shows what the core reports: the wish,
// whether blocking is in force (`killSwitchActive`) and the last failure of the core.
//
// The toggle sends `set_kill_switch` with the opposite of the wish the core reports: on,
// aimed at the server the tunnel runs to (or at none while no tunnel runs); off with no
// server. Operations run one after another; a press of the toggle while one runs or waits
// sends nothing (the pages disable the toggle meanwhile). The emergency reset is never
// dropped: it waits its turn; a reset pressed while one waits or runs is that same reset.
// After each operation the core's state is asked again.
export function useKillSwitch(core, report) {
  const { core: state, stateNow, refresh } = core;
  const [pending, setPending] = useState(0);
  const [resetBusy, setResetBusy] = useState(false);
  const mounted = useMounted();
  const tail = useRef(Promise.resolve());
  const queued = useRef(0);
  const reset = useRef(null);

  const say = useCallback(
    (text) => {
      if (mounted.current) report?.(text);
    },
    [report, mounted],
  );

  // Runs OPERATION once every operation before it has ended; answers when it has ended.
  const enqueue = useCallback(
    (operation) => {
      queued.current += 1;
      if (mounted.current) setPending(queued.current);
      const run = tail.current
        .then(operation)
        .then(refresh)
        .finally(() => {
          queued.current -= 1;
          if (mounted.current) setPending(queued.current);
        });
      tail.current = run.catch(() => {});
      return run;
    },
    [mounted, refresh],
  );

  const toggleKillSwitch = useCallback(() => {
    if (queued.current > 0) return Promise.resolve();
    return enqueue(async () => {
      const now = stateNow();
      try {
        if (now.killSwitch.wanted) await setKillSwitch(false, null);
        else if (isRouted(now.state) && now.server) await setKillSwitch(true, now.server.address, now.server.port);
        else await setKillSwitch(true, null);
        say('');
      } catch (failure) {
        say(`Kill Switch: ${failureText(failure)}`);
      }
    });
  }, [enqueue, stateNow, say]);

  const emergencyKillSwitchReset = useCallback(() => {
    if (reset.current) return reset.current;
    setResetBusy(true);
    reset.current = enqueue(async () => {
      try {
        await emergencyResetKillSwitch();
        say('');
      } catch (failure) {
        say(`${EMERGENCY_PREFIX} Kill Switch: ${failureText(failure)}`);
      }
    }).finally(() => {
      reset.current = null;
      if (mounted.current) setResetBusy(false);
    });
    return reset.current;
  }, [enqueue, say, mounted]);

  return {
    killSwitchWanted: state.killSwitch.wanted,
    killSwitchActive: state.killSwitch.active,
    killSwitchError: state.killSwitch.error,
    killSwitchBusy: pending > 0,
    resetBusy,
    toggleKillSwitch,
    emergencyKillSwitchReset,
  };
}

// A failure of the kill switch the core reports (an engage, re-aim or release that failed)
// is shown once, when it appears.
export function useKillSwitchFailure(error, report) {
  const shown = useRef(null);
  useEffect(() => {
    if (error !== null && error !== shown.current) report?.(`Kill Switch: ${error}`);
    shown.current = error;
  }, [error, report]);
}
