import { useEffect, useMemo, useRef } from 'react';
import { notifyConnectionProblem } from './useConnectionNotifications.js';
import { useServerList } from '../servers/useServerList.js';
import { entryOfServer, isMoving, isRouted, isUp } from './connectionState.js';
import { ConnectionContext } from './useConnection.js';
import { useConnectButton } from './useConnectButton.js';
import { useCoreState } from './useCoreState.js';
import { causeIn } from './connection.text.js';
import { useLanguage } from '../language/useLanguage.js';
import { useKillSwitch, useKillSwitchFailure } from '../kill-switch/useKillSwitch.js';

// One notification when the tunnel stops carrying traffic and when the core ends on its
// own, each with the core's cause; the state found at start (the core's first answer)
// announces nothing.
function useProblemNotifications(phase, cause, known) {
  const last = useRef(null);
  useEffect(() => {
    if (!known) return;
    const before = last.current;
    last.current = phase;
    if (before === null || before === phase) return;
    if (phase === 'no_link') notifyConnectionProblem('no_link', cause);
    else if (phase === 'error' && before !== 'disconnected') notifyConnectionProblem('error', cause);
  }, [phase, cause, known]);
}

// Holds the connection for every page: the core's state, the server list and the chosen
// server, the connect button and the kill switch. `report` shows a failure of an operation
// (the frame's error line).
export function ConnectionProvider({ report, buttonOptions, children }) {
  const list = useServerList();
  const core = useCoreState();
  const button = useConnectButton(core, buttonOptions);
  const killSwitch = useKillSwitch(core, report);
  const { core: state, stateNow, whenReady } = core;
  const phase = state.state;
  const { languageMode } = useLanguage();
  const cause = causeIn(state.cause, languageMode);
  useProblemNotifications(phase, cause, state.sequence >= 0);
  useKillSwitchFailure(state.killSwitch.error, report);

  const route = useMemo(
    () => (isRouted(phase) && state.server ? entryOfServer(list.servers, state.server) : null),
    [phase, state.server, list.servers],
  );

  const value = useMemo(
    () => ({
      ...list,
      ...killSwitch,
      core: state,
      phase,
      up: isUp(phase),
      protected: phase === 'connected',
      busy: button.running || isMoving(phase),
      cause,
      publicIp: state.publicIp,
      route,
      shownServer: route ?? list.selected,
      press: button.press,
      connect: button.connect,
      stateNow,
      whenReady,
    }),
    [list, killSwitch, state, phase, button.running, button.press, button.connect, route, stateNow, whenReady],
  );
  return <ConnectionContext.Provider value={value}>{children}</ConnectionContext.Provider>;
}
