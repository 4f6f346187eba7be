// The one bridge to the native shell. No other module touches window.webkit or
// window.chrome.webview.
//
// Every request is a JSON text {cmd, args} posted to the shell; the shell answers
// {ok: true, value} or {ok: false, error}. `invoke` resolves with the value or rejects with
// the shell's plain error text. On Linux (WebKitGTK) the "nerolan" message handler answers
// each post itself; on Windows (WebView2) requests carry a number `id` and the answers
// arrive as message events carrying it back.
//
// Channels carry messages the other way, from the shell to the page, while an operation runs
// (the updater's progress events). `openChannel(onMessage)` answers {id, close}; the page
// passes `id` to the operation (argument "channel") and the shell then sends each message as
// the envelope {channel: id, message}:
//   - WebKitGTK: the shell calls `window.__nerolanChannel(ENVELOPE)` in the page for each
//     envelope of a burst (one script, envelopes as JSON literals), on its main thread, in the
//     order sent;
//   - WebView2: the shell posts the array of a burst's envelopes with PostWebMessageAsJson; it
//     arrives as a message event beside the answers (an answer has `id`).
// Any command may take a channel likewise (argument "channel"): what it reports before its
// answer arrives there (ping_servers: each server's probe answers as they come in).
// Messages for a channel that is closed or was never opened are dropped. The shell sends every
// message of an operation before its answer, so closing the channel once the operation has
// settled loses nothing.
//
// Events come from the shell unasked, as {event: NAME}: "close-requested" when the user closes
// the window by other means than the page's own button (Alt+F4, the taskbar, the window
// manager); the shell then leaves the decision to the page. WebKitGTK: the shell evaluates
// `window.__nerolanEvent && window.__nerolanEvent(EVENT)`; WebView2: EVENT arrives as a message.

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

let nextChannel = 1;
const channels = new Map();

const eventListeners = new Map();

function deliverEvent(data) {
  if (!data || typeof data.event !== 'string') return;
  for (const listener of [...(eventListeners.get(data.event) ?? [])]) listener(data.data);
}

function deliverToChannel(envelope) {
  if (!envelope || typeof envelope.channel !== 'number') return;
  const onMessage = channels.get(envelope.channel);
  if (onMessage) onMessage(envelope.message);
}

function listenToWebView2(channel) {
  if (listening.has(channel)) return;
  listening.add(channel);
  channel.addEventListener('message', (event) => {
    const data = event.data;
    if (Array.isArray(data)) {
      for (const envelope of data) deliverToChannel(envelope);
      return;
    }
    if (data && typeof data.channel === 'number') {
      deliverToChannel(data);
      return;
    }
    if (data && typeof data.event === 'string') {
      deliverEvent(data);
      return;
    }
    const settle = data && typeof data.id === 'number' ? pending.get(data.id) : undefined;
    if (!settle) return;
    pending.delete(data.id);
    settle(data);
  });
}

// Opens a channel for messages from the shell; close() stops the delivery.
export function openChannel(onMessage) {
  if (globalThis.window) globalThis.window.__nerolanChannel = deliverToChannel;
  const windows = webView2();
  if (windows) listenToWebView2(windows);
  const id = nextChannel++;
  channels.set(id, typeof onMessage === 'function' ? onMessage : () => {});
  return { id, close: () => channels.delete(id) };
}

// Calls `listener` on each shell event NAME; answers the function that stops it.
export function onShellEvent(name, listener) {
  if (globalThis.window) globalThis.window.__nerolanEvent = deliverEvent;
  const windows = webView2();
  if (windows) listenToWebView2(windows);
  if (!eventListeners.has(name)) eventListeners.set(name, new Set());
  const listeners = eventListeners.get(name);
  const own = (value) => listener(value);
  listeners.add(own);
  return () => listeners.delete(own);
}

// The user closed the window by other means than the title bar's button.
export const onCloseRequested = (listener) => onShellEvent('close-requested', listener);

function postToWebView2(channel, request) {
  listenToWebView2(channel);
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
