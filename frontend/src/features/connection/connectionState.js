// The connection as the core reports it. The core owns the connection: it answers the
// command `connection_state` with one state object and pushes every change as the shell
// event "connection-state". The page only reads these objects:
//   state      "disconnected" | "connecting" | "connected" | "no_link" | "disconnecting" | "error"
//   server     null | {name, address, port}: the profile the tunnel runs to
//   cause      null | text: why there is no link, or why the core ended
//   publicIp   null | text: the address the last check through the tunnel saw
//   killSwitch {wanted, active, error}: the user's stored wish, whether blocking is in force
//   sequence   grows by one with every change

export const PHASES = ['disconnected', 'connecting', 'connected', 'no_link', 'disconnecting', 'error'];

// What the page assumes before the core has answered: nothing runs, nothing blocks.
export const UNKNOWN_STATE = Object.freeze({
  state: 'disconnected',
  server: null,
  cause: null,
  publicIp: null,
  killSwitch: Object.freeze({ wanted: false, active: false, error: null }),
  sequence: -1,
});

const text = (value) => (typeof value === 'string' && value !== '' ? value : null);

function serverOf(value) {
  if (!value || typeof value !== 'object' || typeof value.address !== 'string') return null;
  const port = Number(value.port);
  return { name: typeof value.name === 'string' ? value.name : '', address: value.address, port: Number.isFinite(port) ? port : 0 };
}

// A state object as the core sent it, with every field in its expected form; null for
// anything that is not one (no known state word or no sequence number).
export function readState(value) {
  if (!value || typeof value !== 'object' || !PHASES.includes(value.state)) return null;
  const sequence = Number(value.sequence);
  if (!Number.isFinite(sequence)) return null;
  const killSwitch = value.killSwitch && typeof value.killSwitch === 'object' ? value.killSwitch : {};
  return {
    state: value.state,
    server: serverOf(value.server),
    cause: text(value.cause),
    publicIp: text(value.publicIp),
    killSwitch: { wanted: killSwitch.wanted === true, active: killSwitch.active === true, error: text(killSwitch.error) },
    sequence,
  };
}

// The state to keep when NEXT arrives while CURRENT is held: NEXT unless it is older than
// (or the same as) CURRENT, or is no state at all.
export function laterState(current, next) {
  const read = readState(next);
  if (read === null) return current;
  return read.sequence > current.sequence ? read : current;
}

// A tunnel runs: the button disconnects, the connection counts as made.
export const isUp = (phase) => phase === 'connected' || phase === 'no_link';
// The core is between two states.
export const isMoving = (phase) => phase === 'connecting' || phase === 'disconnecting';
// The core names a server the tunnel runs (or is being set up) to.
export const isRouted = (phase) => phase !== 'disconnected' && phase !== 'error';

// Whether ENTRY (a server of the list) is the server SERVER (the core's).
export function sameServer(entry, server) {
  const profile = entry?.profile;
  if (!profile || !server) return false;
  return String(profile.address) === server.address && Number(profile.port) === server.port;
}

// Whether ENTRY is the very server the core's tunnel runs to: the same address and port, and the
// same name where the core names one (entries of a list may share an address and port and
// differ in their keys or transport).
export function isTunnelServer(entry, server) {
  if (!sameServer(entry, server)) return false;
  return !server.name || String(entry.profile.name ?? entry.name ?? '') === server.name;
}

// The entry of SERVERS that is the core's SERVER: the one with its name too when several
// share the address and port; an entry made from the core's own record when none is.
export function entryOfServer(servers, server) {
  if (!server) return null;
  const matching = (Array.isArray(servers) ? servers : []).filter((entry) => sameServer(entry, server));
  const found = matching.find((entry) => entry.name === server.name) ?? matching[0];
  if (found) return found;
  return { id: null, name: server.name || server.address, country: '', city: '', profile: { address: server.address, port: server.port } };
}
