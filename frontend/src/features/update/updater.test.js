import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkForUpdate, downloadAndInstall, releaseUpdate } from './updater.js';

afterEach(() => {
  delete window.webkit;
  delete window.chrome;
  delete window.__nerolanChannel;
});

const started = { event: 'Started', data: { contentLength: 300 } };
const progress = (n) => ({ event: 'Progress', data: { chunkLength: n } });
const finished = { event: 'Finished' };

// WebKitGTK: the shell runs `window.__nerolanChannel(envelope)` in the page for each message,
// then answers the request. `shell(request, send)` plays the shell's part.
function installGtk(shell) {
  const postMessage = vi.fn(async (text) => {
    const request = JSON.parse(text);
    const send = (channel, message) => window.__nerolanChannel?.({ channel, message });
    return shell(request, send);
  });
  window.webkit = { messageHandlers: { nerolan: { postMessage } } };
  return postMessage;
}

// WebView2: messages and answers both arrive as message events, in the order posted.
function installWebView2(shell) {
  const listeners = [];
  const post = (data) => listeners.forEach((listener) => listener({ data }));
  const postMessage = vi.fn((text) => {
    const request = JSON.parse(text);
    queueMicrotask(() => {
      const answer = shell(request, (channel, message) => post({ channel, message }));
      post({ id: request.id, ...answer });
    });
  });
  window.chrome = { webview: { postMessage, addEventListener: (type, l) => type === 'message' && listeners.push(l) } };
  return postMessage;
}

describe.each([
  ['WebKitGTK', installGtk],
  ['WebView2', installWebView2],
])('downloadAndInstall through %s', (_, install) => {
  it('hands the events of its own channel to onEvent in order, then resolves', async () => {
    let sentChannel;
    const post = install((request, send) => {
      sentChannel = request.args.channel;
      send(sentChannel + 1000, progress(999)); // another channel's message
      [started, progress(100), progress(200), finished].forEach((event) => send(sentChannel, event));
      return { ok: true, value: null };
    });
    const events = [];
    await expect(downloadAndInstall({ rid: 7, version: '0.6.0' }, (e) => events.push(e))).resolves.toBeNull();
    expect(events).toEqual([started, progress(100), progress(200), finished]);
    const request = JSON.parse(post.mock.calls[0][0]);
    expect(request.cmd).toBe('updater.download_and_install');
    expect(request.args).toEqual({ rid: 7, channel: sentChannel });
    expect(typeof sentChannel).toBe('number');
  });

  it('rejects with the shell error text and closes its channel', async () => {
    let send;
    let channel;
    install((request, sendMessage) => {
      send = sendMessage;
      channel = request.args.channel;
      sendMessage(channel, started);
      return { ok: false, error: 'the update package does not match its signature' };
    });
    const events = [];
    await expect(downloadAndInstall({ rid: 1 }, (e) => events.push(e))).rejects.toBe(
      'the update package does not match its signature',
    );
    send(channel, finished); // too late: the channel is closed
    expect(events).toEqual([started]);
  });

  it('gives two downloads their own channels', async () => {
    install((request, send) => {
      send(request.args.channel, progress(request.args.rid));
      return { ok: true, value: null };
    });
    const first = [];
    const second = [];
    await Promise.all([
      downloadAndInstall({ rid: 1 }, (e) => first.push(e)),
      downloadAndInstall({ rid: 2 }, (e) => second.push(e)),
    ]);
    expect(first).toEqual([progress(1)]);
    expect(second).toEqual([progress(2)]);
  });
});

describe('check and release', () => {
  it('checks with updater.check and answers the record or null', async () => {
    const record = { rid: 3, version: '0.6.0', currentVersion: '0.5.3', body: 'Notes', date: null };
    const answers = [record, null];
    const post = installGtk(() => ({ ok: true, value: answers.shift() }));
    await expect(checkForUpdate()).resolves.toEqual(record);
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd: 'updater.check', args: {} });
  });

  it('releases the record handle by its rid', async () => {
    const post = installGtk(() => ({ ok: true, value: null }));
    await releaseUpdate({ rid: 3 });
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd: 'resources.close', args: { rid: 3 } });
  });
});
