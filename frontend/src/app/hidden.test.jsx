import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

// The window hidden in the tray: the page asks the back end nothing, the core's events still
// change what it shows, and the counters and probes resume at once when it shows.

const BODY = 'vless://a@one.example:1001#Frankfurt\nvless://b@two.example:1002#Paris';

let bridge;
let visibility;
beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  bridge = installFakeBridge()
    .actAsCore()
    .answer('load_subscription_url', 'https://sub.example/list')
    .answer('fetch_subscription', BODY)
    .answer('ping_servers', ({ servers, count }) => servers.map(() => Array(count).fill(20)))
    .answer('get_network_counters', { receivedBytes: 100, sentBytes: 50, adapter: 'nerolan-tun' });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pass = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const setVisible = (shown) =>
  act(async () => {
    visibility = shown ? 'visible' : 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
  });
const text = (selector) => document.querySelector(selector)?.textContent ?? '';

describe('a hidden window', () => {
  it('polls nothing while the core\'s events still change the pages; counters and probes resume when it shows', async () => {
    render(<App />);
    await pass(1000);
    expect(document.querySelectorAll('.premium-location-card')).toHaveLength(2);
    await act(async () => fireEvent.click(document.querySelector('.connect-button')));
    await pass(1000);
    expect(text('.protect-card strong')).toBe('Защита активна');

    await setVisible(false);
    await pass(1000); // what was under way when it hid
    bridge.calls.length = 0;
    await pass(10 * 60 * 1000);
    expect(bridge.names()).toEqual([]);
    await act(async () => bridge.setCore({ state: 'no_link', cause: 'dial tcp 203.0.113.5:443: i/o timeout' }));
    expect(text('.protect-card strong')).toBe('Нет связи с сервером');
    // Only the notification of the trouble asks the shell anything.
    expect(bridge.names('notification.is_permission_granted', 'notification.request_permission', 'notification.notify')).toEqual([]);

    await setVisible(true);
    await pass(0);
    expect(bridge.names()).toEqual(expect.arrayContaining(['get_network_counters', 'ping_servers']));
  });
});
