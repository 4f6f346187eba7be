import { createContext, useContext } from 'react';
import { UNKNOWN_STATE } from './connectionState.js';

const idle = () => Promise.resolve();

// What every page reads about the connection (ConnectionProvider gives it):
//   phase            the core's state word
//   up               a tunnel runs (connected or no link): the button disconnects
//   protected        the core has verified the tunnel: only then is anything "protected"
//   busy             the core is between two states or a press of the page runs or waits
//   cause            why there is no link or why the core ended (null otherwise)
//   publicIp         the address the core saw through the tunnel (null when none)
//   route            the server the tunnel runs to (an entry of the list, or one made from
//                    the core's record) while the core names one; else null
//   shownServer      the route, or the selected entry when no tunnel is set up
//   servers, selected, selectedId, selectServer, setServers, favoriteServerIds,
//   toggleFavoriteServer                                the server list and its selection
//   press(entry)     the connect button; connect(entry) the start-up connect
//   killSwitchWanted, killSwitchActive, killSwitchError, killSwitchBusy, resetBusy,
//   toggleKillSwitch, emergencyKillSwitchReset          the kill switch
//   whenReady()      answers the core's state once its first answer is in
export const DEFAULT_CONNECTION = Object.freeze({
  core: UNKNOWN_STATE,
  phase: 'disconnected',
  up: false,
  protected: false,
  busy: false,
  cause: null,
  publicIp: null,
  route: null,
  shownServer: null,
  servers: [],
  selected: null,
  selectedId: null,
  selectServer: () => {},
  setServers: () => {},
  favoriteServerIds: [],
  toggleFavoriteServer: () => {},
  press: idle,
  connect: idle,
  stateNow: () => UNKNOWN_STATE,
  whenReady: () => Promise.resolve(UNKNOWN_STATE),
  killSwitchWanted: false,
  killSwitchActive: false,
  killSwitchError: null,
  killSwitchBusy: false,
  resetBusy: false,
  toggleKillSwitch: idle,
  emergencyKillSwitchReset: idle,
});

export const ConnectionContext = createContext(DEFAULT_CONNECTION);

export function useConnection() {
  return useContext(ConnectionContext);
}
