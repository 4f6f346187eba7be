import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTO_CONNECT_PREFIX, LOAD_PREFIX } from '../hooks/useStartupBootstrap.js';
import { parseSubscription } from '../lib/subscription.js';
import { deferred, fail, installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

const URL = ' https://sub.example/list ';
const BODY = 'vless://a@one.example:1001#Frankfurt\nvless://b@two.example:1002#Paris';
const [FIRST, SECOND] = parseSubscription(BODY);
const TARGETS = [
  { address: 'one.example', port: 1001 },
  { address: 'two.example', port: 1002 },
];
const CONTROL = [
  'xray_status',
  'load_subscription_url',
  'fetch_subscription',
  'xray_connect',
  'xray_disconnect',
  'set_kill_switch',
];

let bridge;
beforeEach(() => {
  bridge = installFakeBridge()
    .answer('xray_status', false, true)
    .answer('load_subscription_url', URL)
    .answer('fetch_subscription', BODY)
    .answer('ping_servers', ({ servers, count }) => servers.map(() => [20, 22, null, 24, 20].slice(0, count)))
    .answer('get_kill_switch_status', false)
    .answer('get_windows_autostart', false);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const control = () => bridge.calls.filter((call) => CONTROL.includes(call.cmd));
const connectButton = () => document.querySelector('.connect-button');

async function start(stored = {}) {
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  const view = render(<App />);
  await act(async () => {});
  await waitFor(() => expect(document.querySelector('.app')).not.toBeNull());
  return view;
}

describe('start-up', () => {
  it('loads the stored link, selects the last server, probes, connects and aims the kill switch', async () => {
    await start({ 'nerolan:autoConnect': '1', 'nerolan:killSwitch': '1', 'nerolan:lastServerId': SECOND.id });
    expect(control()).toEqual([
      { cmd: 'xray_status', args: {} },
      { cmd: 'load_subscription_url', args: {} },
      { cmd: 'fetch_subscription', args: { url: URL } },
      { cmd: 'xray_connect', args: { profile: SECOND.profile } },
      { cmd: 'xray_status', args: {} },
      { cmd: 'set_kill_switch', args: { enabled: true, serverAddress: 'two.example', serverPort: 1002 } },
    ]);
    // Every server is probed (once by the start-up, then by the latency polling).
    expect(bridge.callsOf('ping_servers')).toContainEqual({ servers: TARGETS, count: 5, channel: expect.any(Number) });
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBe(SECOND.id);
    expect(document.querySelector('.protect-card')).toHaveClass('connected');
    expect(window.localStorage.getItem('nerolan_total_connections')).toBe('1');

    // The connection made at start-up is known: the first press disconnects.
    bridge.calls.length = 0;
    await act(async () => fireEvent.click(connectButton()));
    expect(control()).toEqual([{ cmd: 'xray_disconnect', args: {} }]);
  });

  it('probes every server through the probe cycle alone: one call for the whole list, five probes each', async () => {
    await start();
    await waitFor(() => expect(bridge.callsOf('ping_servers')).toHaveLength(1));
    await act(async () => {});
    expect(bridge.callsOf('ping_servers')).toEqual([{ servers: TARGETS, count: 5, channel: expect.any(Number) }]);
    // The four answered probes of the five are averaged: (20 + 22 + 24 + 20) / 4.
    await waitFor(() => expect(document.querySelector('.premium-location-card')).toHaveTextContent('22 ms'));
  });

  it('without a stored last server the first one is chosen; without auto-connect nothing connects', async () => {
    await start();
    expect(control().map((call) => call.cmd)).toEqual(['xray_status', 'load_subscription_url', 'fetch_subscription']);
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBe(FIRST.id);
    expect(window.localStorage.getItem('nerolan:autoConnect')).toBe('0');
  });

  it('a connection already running is shown and not connected again', async () => {
    bridge.answer('xray_status', true);
    await start({ 'nerolan:autoConnect': '1' });
    expect(control().map((call) => call.cmd)).not.toContain('xray_connect');
    expect(document.querySelector('.protect-card')).toHaveClass('connected');
  });

  it('a connection found running is taken to be to the chosen server: the kill switch aims at it, a press disconnects', async () => {
    bridge.answer('xray_status', true);
    await start({ 'nerolan:lastServerId': SECOND.id });
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    bridge.calls.length = 0;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Kill Switch' })));
    expect(control()).toEqual([{ cmd: 'set_kill_switch', args: { enabled: true, serverAddress: 'two.example', serverPort: 1002 } }]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Windows Firewall · защита активна')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Главная' }));
    bridge.calls.length = 0;
    await act(async () => fireEvent.click(connectButton()));
    expect(control()).toEqual([{ cmd: 'xray_disconnect', args: {} }]);
  });

  it('a failing kill switch keeps the connection made, leaves the toggle waiting and says why', async () => {
    bridge.answer('set_kill_switch', fail('Kill Switch не включён'));
    await start({ 'nerolan:autoConnect': '1', 'nerolan:killSwitch': '1' });
    expect(control().map((call) => call.cmd)).toEqual([
      'xray_status',
      'load_subscription_url',
      'fetch_subscription',
      'xray_connect',
      'xray_status',
      'set_kill_switch',
    ]);
    expect(screen.getByRole('alert')).toHaveTextContent('Kill Switch: Kill Switch не включён');
    expect(document.querySelector('.protect-card')).toHaveClass('connected');
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByText('Включён · ожидает VPN-подключения')).toBeInTheDocument();
  });

  it('a failed start-up connect disconnects again and reports it', async () => {
    bridge.answer('xray_connect', fail('Wintun не найден'));
    await start({ 'nerolan:autoConnect': '1', 'nerolan:killSwitch': '1' });
    expect(control().map((call) => call.cmd)).toEqual([
      'xray_status',
      'load_subscription_url',
      'fetch_subscription',
      'xray_connect',
      'xray_disconnect',
    ]);
    expect(screen.getByRole('alert')).toHaveTextContent(`${AUTO_CONNECT_PREFIX}: Wintun не найден`);
    expect(document.querySelector('.protect-card')).not.toHaveClass('connected');
  });

  it('a failed download leaves the link saved, the list empty and the load error shown', async () => {
    bridge.answer('fetch_subscription', fail('HTTP status 503'));
    await start({ 'nerolan:autoConnect': '1' });
    expect(screen.getByRole('alert')).toHaveTextContent(`${LOAD_PREFIX}: HTTP status 503`);
    expect(document.querySelectorAll('.premium-location-card')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByText('Сохранена')).toHaveClass('saved');
    expect(screen.getByRole('textbox')).toHaveValue(URL);
  });

  it('a kill switch in force after a restart shows on', async () => {
    bridge.answer('get_kill_switch_status', true);
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByRole('button', { name: 'Kill Switch' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Windows Firewall · защита активна')).toBeInTheDocument();
  });

  it('a press during the start-up connect sends nothing and the button shows busy', async () => {
    const held = deferred();
    bridge.answer('xray_connect', held);
    await start({ 'nerolan:autoConnect': '1' });
    expect(connectButton()).toHaveAttribute('aria-busy', 'true');
    await act(async () => fireEvent.click(connectButton()));
    expect(control().filter((call) => call.cmd === 'xray_connect')).toHaveLength(1);
    await act(async () => held.resolve(null));
    expect(connectButton()).toHaveAttribute('aria-busy', 'false');
  });
});
