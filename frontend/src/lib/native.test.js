import { afterEach, describe, expect, it, vi } from 'vitest';
import { pingServers } from './commands.js';
import * as native from './native.js';

function installBridge(answer) {
  const postMessage = vi.fn(async (text) => answer(JSON.parse(text)));
  window.webkit = { messageHandlers: { nerolan: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
  delete window.chrome;
});

// A stand-in for WebView2's channel: answers arrive later as message events, in the order
// the test releases them.
function installWebView2(answer) {
  const listeners = [];
  const held = [];
  const postMessage = vi.fn((text) => {
    const request = JSON.parse(text);
    held.push({ id: request.id, ...answer(request) });
  });
  window.chrome = {
    webview: {
      postMessage,
      addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
    },
  };
  const release = (index) => {
    const [data] = held.splice(index, 1);
    for (const listener of listeners) listener({ data });
  };
  return { postMessage, release, held };
}

describe('invoke through WebView2', () => {
  it('numbers each request and settles each call with the answer carrying its number', async () => {
    const channel = installWebView2((request) => ({ ok: true, value: request.cmd }));
    expect(native.isNativeAvailable()).toBe(true);
    const first = native.invoke('xray_status');
    const second = native.invoke('app.version');
    const sent = channel.postMessage.mock.calls.map(([text]) => JSON.parse(text));
    expect(sent.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'xray_status', args: {} },
      { cmd: 'app.version', args: {} },
    ]);
    expect(sent[0].id).not.toBe(sent[1].id);
    channel.release(1);  // the later request is answered first
    channel.release(0);
    await expect(first).resolves.toBe('xray_status');
    await expect(second).resolves.toBe('app.version');
  });

  it('rejects with the error text and ignores answers that belong to no request', async () => {
    const channel = installWebView2(() => ({ ok: false, error: 'process.restart is not allowed' }));
    const call = native.invoke('process.restart');
    channel.held.push({ id: -1, ok: true, value: 'stray' });
    channel.release(1);
    channel.release(0);
    await expect(call).rejects.toBe('process.restart is not allowed');
  });
});

describe('a whole list\'s probes in one request', () => {
  const TARGETS = [
    { address: 'a.example', port: 1 },
    { address: 'b.example', port: 2 },
  ];

  it('WebView2: each server\'s answers as the burst arrives, then the whole answer; nothing after it', async () => {
    const webview = installWebView2((request) => ({ ok: true, value: [[1], [2]], request }));
    const onServer = vi.fn();
    const call = pingServers(TARGETS, 1, onServer);
    const sent = JSON.parse(webview.postMessage.mock.calls[0][0]);
    expect(sent).toMatchObject({ cmd: 'ping_servers', args: { servers: TARGETS, count: 1 } });
    const { channel } = sent.args;
    // A burst arrives as one message: an array of envelopes, in the order sent.
    webview.held.unshift([
      { channel, message: { index: 1, value: [2] } },
      { channel: channel + 1000, message: { index: 0, value: [9] } }, // another channel's
      { channel, message: { index: 0, value: 'DNS error: x' } },
    ]);
    webview.release(0);
    expect(onServer.mock.calls).toEqual([
      [1, [2]],
      [0, 'DNS error: x'],
    ]);
    webview.release(0);
    await expect(call).resolves.toEqual([[1], [2]]);
    webview.held.push({ channel, message: { index: 0, value: [3] } });
    webview.release(0);
    expect(onServer).toHaveBeenCalledTimes(2);
  });

  it('WebKitGTK: the shell calls the channel function for each envelope', async () => {
    let finish;
    const post = installBridge(() => new Promise((resolve) => (finish = resolve)));
    const onServer = vi.fn();
    const call = pingServers(TARGETS, 5, onServer);
    const { channel } = JSON.parse(post.mock.calls[0][0]).args;
    window.__nerolanChannel({ channel, message: { index: 0, value: [4, null, 4, 4, 4] } });
    window.__nerolanChannel({ channel, message: { value: [1] } }); // no index: not a server's
    expect(onServer.mock.calls).toEqual([[0, [4, null, 4, 4, 4]]]);
    finish({ ok: false, error: 'Ping task error: gone' });
    await expect(call).rejects.toBe('Ping task error: gone');
    window.__nerolanChannel({ channel, message: { index: 1, value: [1] } });
    expect(onServer).toHaveBeenCalledTimes(1);
  });

  it('without a function for each server, asks for no reports: one request, one answer', async () => {
    const post = installBridge(() => ({ ok: true, value: [[3], null] }));
    await expect(pingServers(TARGETS, 1)).resolves.toEqual([[3], null]);
    expect(post).toHaveBeenCalledTimes(1);
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd: 'ping_servers', args: { servers: TARGETS, count: 1 } });
  });
});

describe('shell events', () => {
  it('reach their listeners through WebView2 messages, apart from answers, until stopped', async () => {
    const channel = installWebView2((request) => ({ ok: true, value: request.cmd }));
    const closes = vi.fn();
    const others = vi.fn();
    const stop = native.onCloseRequested(closes);
    native.onShellEvent('something-else', others);
    const call = native.invoke('xray_status');
    channel.held.push({ event: 'close-requested' });
    channel.release(1);
    channel.release(0);
    await expect(call).resolves.toBe('xray_status');
    expect(closes).toHaveBeenCalledTimes(1);
    expect(others).not.toHaveBeenCalled();
    stop();
    channel.held.push({ event: 'close-requested' });
    channel.release(0);
    expect(closes).toHaveBeenCalledTimes(1);
  });

  it('reach their listeners through the function WebKitGTK calls', () => {
    installBridge(() => ({ ok: true }));
    const closes = vi.fn();
    const stop = native.onCloseRequested(closes);
    window.__nerolanEvent({ event: 'close-requested' });
    window.__nerolanEvent({ channel: 1, message: {} });
    window.__nerolanEvent(null);
    expect(closes).toHaveBeenCalledTimes(1);
    stop();
  });

  it('hand each listener the data the event carries, on both shells', async () => {
    const state = { state: 'connected', sequence: 7 };
    installBridge(() => ({ ok: true }));
    const seen = vi.fn();
    const stop = native.onShellEvent('connection-state', seen);
    window.__nerolanEvent({ event: 'connection-state', data: state });
    window.__nerolanEvent({ event: 'close-requested' });
    stop();
    const channel = installWebView2(() => ({ ok: true }));
    const seenThere = vi.fn();
    const stopThere = native.onShellEvent('connection-state', seenThere);
    channel.held.push({ event: 'connection-state', data: { ...state, sequence: 8 } });
    channel.release(0);
    stopThere();
    expect(seen.mock.calls).toEqual([[state]]);
    expect(seenThere.mock.calls).toEqual([[{ ...state, sequence: 8 }]]);
  });
});

describe('invoke', () => {
  it('resolves with the value of an ok answer and sends {cmd, args} as JSON text', async () => {
    const post = installBridge(() => ({ ok: true, value: false }));
    await expect(native.invoke('xray_status')).resolves.toBe(false);
    expect(post).toHaveBeenCalledWith('{"cmd":"xray_status","args":{}}');
  });

  it('resolves null when the answer has no value', async () => {
    installBridge(() => ({ ok: true }));
    await expect(native.invoke('xray_disconnect')).resolves.toBeNull();
  });

  it('rejects with the plain error text of the shell', async () => {
    installBridge(() => ({ ok: false, error: 'Xray state lock error' }));
    await expect(native.invoke('xray_status')).rejects.toBe('Xray state lock error');
  });

  it.each([[undefined], [null], [{}], [{ ok: false }], [{ ok: 'yes', value: 1 }]])(
    'rejects a malformed answer %j',
    async (answer) => {
      installBridge(() => answer);
      await expect(native.invoke('xray_status')).rejects.toBe('The Nerolan shell sent a malformed answer');
    },
  );

  it('rejects when the page runs outside the shell', async () => {
    expect(native.isNativeAvailable()).toBe(false);
    await expect(native.invoke('xray_status')).rejects.toBe('The Nerolan shell is not available');
  });
});

describe('plug-in operations', () => {
  it.each([
    [() => native.appWindow.minimize(), 'window.minimize', {}],
    [() => native.appWindow.toggleMaximize(), 'window.toggle_maximize', {}],
    [() => native.appWindow.startDragging(), 'window.start_dragging', {}],
    [() => native.appWindow.hide(), 'window.hide', {}],
    [() => native.openUrl('https://example.test/'), 'opener.open_url', { url: 'https://example.test/' }],
    [() => native.openPath('/data'), 'opener.open_path', { path: '/data' }],
    [() => native.save({ defaultPath: 'stats.csv' }), 'dialog.save', { title: null, defaultPath: 'stats.csv', filters: [] }],
    [() => native.writeTextFile('/a.csv', 'x'), 'fs.write_text_file', { path: '/a.csv', contents: 'x' }],
    [() => native.sendNotification({ title: 'T' }), 'notification.notify', { title: 'T', body: '' }],
  ])('%# sends %s with its arguments', async (call, cmd, args) => {
    const post = installBridge(() => ({ ok: true, value: null }));
    await call();
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd, args });
  });
});
