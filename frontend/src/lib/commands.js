// The back-end commands the interface sends, one call each, with the argument keys they
// take. Every call answers the command's JSON value or rejects with the back end's text.
import { invoke, openChannel } from './native.js';

export const xrayConnect = (profile) => invoke('xray_connect', { profile });
export const xrayDisconnect = () => invoke('xray_disconnect');
export const fetchSubscription = (url) => invoke('fetch_subscription', { url });
export const saveSubscriptionUrl = (url) => invoke('save_subscription_url', { url });
export const loadSubscriptionUrl = () => invoke('load_subscription_url');
export const deleteSubscriptionUrl = () => invoke('delete_subscription_url');
// `count` probes of every server of `targets` ({address, port} each) in one call. A server's
// answers are an array of `count` entries (a number of milliseconds or null each, in no
// particular order), or the error text that failed them all. onServer(index, answers) is
// called for each server as soon as its own are in; the call answers every server's, in the
// order of `targets`. Without onServer no channel is opened: the back end reports nothing
// before its one answer (nothing crosses the bridge but the request and that answer).
export async function pingServers(targets, count, onServer) {
  if (typeof onServer !== 'function') return invoke('ping_servers', { servers: targets, count });
  const channel = openChannel((message) => {
    if (message && Number.isInteger(message.index)) onServer(message.index, message.value);
  });
  try {
    return await invoke('ping_servers', { servers: targets, count, channel: channel.id });
  } finally {
    channel.close();
  }
}
export const getPublicIp = () => invoke('get_public_ip');
export const getNetworkCounters = () => invoke('get_network_counters');
export const setWindowsAutostart = (enabled) => invoke('set_windows_autostart', { enabled });
export const getWindowsAutostart = () => invoke('get_windows_autostart');
export const setKillSwitch = (enabled, serverAddress = null, serverPort) =>
  invoke('set_kill_switch', serverPort === undefined ? { enabled, serverAddress } : { enabled, serverAddress, serverPort });
export const emergencyResetKillSwitch = () => invoke('emergency_reset_kill_switch');

// The text form of a failure: a back-end rejection is its own text; an error raised by
// the interface reads "Error: " and its message.
export function failureText(failure) {
  return String(failure);
}

// The connection's state as the core holds it (see features/connection/connectionState.js).
export const connectionState = () => invoke('connection_state');
