import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTO_CONNECT_PREFIX, LOAD_PREFIX } from '../hooks/useStartupBootstrap.js';
import { parseSubscription } from '../lib/subscription.js';
import { coreState, deferred, fail, installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

const URL = ' https://sub.example/list ';
const BODY = 'vless://a@one.example:1001#Frankfurt\nvless://b@two.example:1002#Paris';
const [FIRST, SECOND] = parseSubscription(BODY);
const TARGETS = [
  { address: 'one.example', port: 1001 },
  { address: 'two.example', port: 1002 },
];
const CONTROL = [
  'connection_state',
  'load_subscription_url',
  'fetch_subscription',
  'xray_connect',
  'xray_disconnect',
  'set_kill_switch',
];
const serverOf = (entry) => ({ name: entry.name, address: entry.profile.address, port: entry.profile.port });

let bridge;
beforeEach(() => {
  bridge = installFakeBridge()
    .actAsCore()
    .answer('load_subscription_url', URL)
    .answer('fetch_subscription', BODY)
    .answer('ping_servers', ({ servers, count }) => servers.map(() => [20, 22, null, 24, 20].slice(0, count)))
    .answer('get_windows_autostart', false);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const control = () => bridge.calls.filter((call) => CONTROL.includes(call.cmd));
const connectButton = () => document.querySelector('.connect-button');
const activeCard = () => document.querySelector('.premium-location-card.active')?.dataset.serverId;

async function start(stored = {}) {
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  const view = render(<App />);
  await act(async () => {});
  await waitFor(() => expect(document.querySelector('.app')).not.toBeNull());
  return view;
}

describe('start-up', () => {
  it('asks the core, loads the stored link, selects the last server and connects it; the core then engages the kill switch', async () => {
    bridge.core = coreState({ killSwitch: { wanted: true, active: false, error: null } });
    await start({ 'nerolan:autoConnect': '1', 'nerolan:lastServerId': SECOND.id });
    await waitFor(() => expect(document.querySelector('.protect-card')).toHaveTextContent('Защита активна'));
    expect(control()).toEqual([
      { cmd: 'connection_state', args: {} },
      { cmd: 'load_subscription_url', args: {} },
      { cmd: 'fetch_subscription', args: { url: URL } },
      { cmd: 'xray_connect', args: { profile: SECOND.profile } },
      { cmd: 'connection_state', args: {} },
    ]);
    // Every server is probed (once by the start-up, then by the latency polling).
    expect(bridge.callsOf('ping_servers')).toContainEqual({ servers: TARGETS, count: 5, channel: expect.any(Number) });
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBe(SECOND.id);
    expect(window.localStorage.getItem('nerolan_total_connections')).toBe('1');
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByText('Windows Firewall · защита активна')).toBeInTheDocument();

    // The connection made at start-up is the core's: the first press disconnects.
    fireEvent.click(screen.getByRole('button', { name: 'Главная' }));
    bridge.calls.length = 0;
    await act(async () => fireEvent.click(connectButton()));
    await waitFor(() => expect(control().map((call) => call.cmd)).toEqual(['xray_disconnect', 'connection_state']));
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
    expect(control().map((call) => call.cmd)).toEqual(['connection_state', 'load_subscription_url', 'fetch_subscription']);
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBe(FIRST.id);
    expect(window.localStorage.getItem('nerolan:autoConnect')).toBe('0');
  });

  // A connection the core adopted from before the restart, to the second server, while the
  // stored last server is the first.
  it.each([
    ['connected', 'Защита активна'],
    ['no_link', 'Нет связи с сервером'],
    ['connecting', 'Подключение…'],
  ])('a connection the core runs (%s) selects its server, shows its state and is not connected again', async (state, word) => {
    bridge.core = coreState({ state, server: serverOf(SECOND), sequence: 12 });
    await start({ 'nerolan:autoConnect': '1', 'nerolan:lastServerId': FIRST.id });
    await waitFor(() => expect(activeCard()).toBe(SECOND.id));
    expect(control().map((call) => call.cmd)).not.toContain('xray_connect');
    expect(document.querySelector('.protect-card')).toHaveTextContent(word);
    expect(document.querySelector('.selected-server-copy h2').textContent).toBe('Paris');

    bridge.calls.length = 0;
    await act(async () => fireEvent.click(connectButton()));
    await waitFor(() => expect(control().map((call) => call.cmd)).toEqual(['xray_disconnect', 'connection_state']));
    await waitFor(() => expect(document.querySelector('.protect-card')).toHaveTextContent('Защита выключена'));
  });

  it('a kill-switch failure the core reports is shown, and the toggle shows the wish without protection in force', async () => {
    bridge.core = coreState({ killSwitch: { wanted: true, active: false, error: 'Kill Switch не включён' } });
    await start();
    expect(screen.getByRole('alert')).toHaveTextContent('Kill Switch: Kill Switch не включён');
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByRole('button', { name: 'Kill Switch' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Включён · ожидает VPN-подключения')).toBeInTheDocument();
  });

  it('a failed start-up connect disconnects again and reports it', async () => {
    bridge.answer('xray_connect', fail('Wintun не найден'));
    await start({ 'nerolan:autoConnect': '1' });
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent(`${AUTO_CONNECT_PREFIX}: Wintun не найден`));
    expect(control().map((call) => call.cmd)).toEqual([
      'connection_state',
      'load_subscription_url',
      'fetch_subscription',
      'xray_connect',
      'connection_state',
      'xray_disconnect',
    ]);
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

  it('a kill switch the core reports in force after a restart shows on', async () => {
    bridge.core = coreState({ killSwitch: { wanted: true, active: true, error: null } });
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByRole('button', { name: 'Kill Switch' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Windows Firewall · защита активна')).toBeInTheDocument();
  });

  it('a press during the start-up connect is kept and carried out once it has ended', async () => {
    const held = deferred();
    bridge.answer('xray_connect', held);
    await start({ 'nerolan:autoConnect': '1' });
    expect(connectButton()).toHaveAttribute('aria-busy', 'true');
    await act(async () => fireEvent.click(connectButton()));
    expect(control().map((call) => call.cmd)).not.toContain('xray_disconnect');
    // The core reports the connection up; the kept press then disconnects it.
    await act(async () => {
      bridge.setCore({ state: 'connected', server: serverOf(FIRST), publicIp: '203.0.113.9' });
      held.resolve(null);
    });
    await waitFor(() => expect(control().map((call) => call.cmd)).toContain('xray_disconnect'));
    await waitFor(() => expect(connectButton()).toHaveAttribute('aria-busy', 'false'));
    expect(document.querySelector('.protect-card')).toHaveTextContent('Защита выключена');
  });
});
