// The one bridge to the native shell. No other module touches window.webkit or
// window.chrome.webview.
//
// Every request is a JSON text {cmd, args} posted to the shell; the shell answers
// {ok: true, value} or {ok: false, error}. `invoke` resolves with the value or rejects with
// the shell's plain error text. On Linux (WebKitGTK) the "nerolan" message handler answers
// each post itself; on Windows (WebView2) requests carry a number `id` and the answers
// arrive as message events carrying it back.

const HANDLER = 'nerolan';

function handler() {
  return globalThis.window?.webkit?.messageHandlers?.[HANDLER];
}

function webView2() {
  return globalThis.window?.chrome?.webview;
}

let nextId = 1;
const pending = new Map();
const listening = new WeakSet();

function postToWebView2(channel, request) {
  if (!listening.has(channel)) {
    listening.add(channel);
    channel.addEventListener('message', (event) => {
      const answer = event.data;
      const settle = answer && typeof answer.id === 'number' ? pending.get(answer.id) : undefined;
      if (!settle) return;
      pending.delete(answer.id);
      settle(answer);
    });
  }
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    channel.postMessage(JSON.stringify({ id, ...request }));
  });
}

export function isNativeAvailable() {
  return handler() !== undefined || webView2() !== undefined;
}

export async function invoke(cmd, args = {}) {
  const channel = handler();
  const windows = channel ? undefined : webView2();
  if (!channel && !windows) throw 'The Nerolan shell is not available';
  const answer = channel
    ? await channel.postMessage(JSON.stringify({ cmd, args }))
    : await postToWebView2(windows, { cmd, args });
  if (answer && answer.ok === true) return answer.value ?? null;
  if (answer && answer.ok === false && typeof answer.error === 'string') throw answer.error;
  throw 'The Nerolan shell sent a malformed answer';
}

// The main window.
export const appWindow = {
  minimize: () => invoke('window.minimize'),
  maximize: () => invoke('window.maximize'),
  unmaximize: () => invoke('window.unmaximize'),
  toggleMaximize: () => invoke('window.toggle_maximize'),
  isMaximized: () => invoke('window.is_maximized'),
  startDragging: () => invoke('window.start_dragging'),
  hide: () => invoke('window.hide'),
  close: () => invoke('window.close'),
};

export const getVersion = () => invoke('app.version');
export const appDataDir = () => invoke('path.app_data_dir');
export const appConfigDir = () => invoke('path.app_config_dir');

export const openUrl = (url) => invoke('opener.open_url', { url });
export const openPath = (path) => invoke('opener.open_path', { path });

// Answers the picked path, or null when the user cancelled.
export const save = ({ title = null, defaultPath = null, filters = [] } = {}) =>
  invoke('dialog.save', { title, defaultPath, filters });
export const writeTextFile = (path, contents) => invoke('fs.write_text_file', { path, contents });

export const isPermissionGranted = () => invoke('notification.is_permission_granted');
export const requestPermission = () => invoke('notification.request_permission');
export const sendNotification = ({ title, body = '' }) => invoke('notification.notify', { title, body });

// Refused by the shell: a restart after an update is not granted to the window.
export const relaunch = () => invoke('process.restart');

// The service's base address ("https://host"), from the application configuration.
let serviceUrlAnswer = null;
export function serviceUrl() {
  serviceUrlAnswer ??= invoke('app.service_url').catch((error) => {
    serviceUrlAnswer = null;
    throw error;
  });
  return serviceUrlAnswer;
}

// The account's bearer token in the system's credential store.
export const accountToken = {
  get: () => invoke('account.get_token'),
  set: (token) => invoke('account.set_token', { token }),
  remove: () => invoke('account.delete_token'),
};
