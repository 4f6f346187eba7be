import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseSubscription } from '../lib/subscription.js';
import { fail, installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

// What the window says about protection, from the button's connect on: a waiting kill switch
// is engaged, and a tunnel that carries nothing is never shown as protected.

const BODY = 'vless://a@one.example:1001#Frankfurt\nvless://b@two.example:1002#Paris';
const [FIRST] = parseSubscription(BODY);
// A line the core writes now (the window reads only what was written since its check began).
const two = (n) => String(n).padStart(2, '0');
const stamp = (d) => `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.000000`;
const logNow = () =>
  `${stamp(new Date())} [Warning] [12] app/proxyman/outbound: failed to process outbound traffic > common/retry: [transport/internet/reality: REALITY: processed invalid connection] > common/retry: all retry attempts failed`;

let bridge;
beforeEach(() => {
  bridge = installFakeBridge()
    .answer('xray_status', false, true)
    .answer('load_subscription_url', 'https://sub.example/list')
    .answer('fetch_subscription', BODY)
    .answer('ping_servers', ({ servers, count }) => servers.map(() => Array(count).fill(20)))
    .answer('get_kill_switch_status', false)
    .answer('get_windows_autostart', false)
    .answer('get_public_ip', '198.51.100.1', '203.0.113.9')
    .answer('xray_error_log', logNow);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function start(stored = {}) {
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  render(<App />);
  await waitFor(() => expect(document.querySelectorAll('.premium-location-card')).toHaveLength(2));
}

const press = () => act(async () => fireEvent.click(document.querySelector('.connect-button')));
const open = (page) => fireEvent.click(screen.getByRole('button', { name: page }));
const kinds = ['xray_connect', 'xray_status', 'set_kill_switch', 'get_public_ip', 'xray_error_log'];
const sent = () => bridge.calls.filter((call) => kinds.includes(call.cmd));

describe('a waiting kill switch', () => {
  it('is engaged by the connect button for the connected server, and every page then says active', async () => {
    await start({ 'nerolan:killSwitch': '1' });
    bridge.calls.length = 0;
    await press();
    await waitFor(() => expect(sent().map((call) => call.cmd)).toContain('set_kill_switch'));
    expect(sent().slice(0, 3)).toEqual([
      { cmd: 'xray_connect', args: { profile: FIRST.profile } },
      { cmd: 'xray_status', args: {} },
      { cmd: 'set_kill_switch', args: { enabled: true, serverAddress: 'one.example', serverPort: 1001 } },
    ]);
    open('Настройки');
    expect(screen.getByText('Windows Firewall · защита активна')).toBeInTheDocument();
    open('Безопасность');
    expect(screen.getByText('Активен')).toBeInTheDocument();
    expect(screen.getByText('МАКСИМАЛЬНЫЙ')).toBeInTheDocument();
  });

  it('that fails to engage keeps the connection, says why and keeps saying it waits', async () => {
    bridge.answer('set_kill_switch', fail('Kill Switch не включён: интерфейс nerolan-tun не появился.'));
    await start({ 'nerolan:killSwitch': '1' });
    await press();
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Kill Switch: Kill Switch не включён'));
    expect(document.querySelector('.protect-card')).toHaveClass('connected');
    open('Настройки');
    expect(screen.getByText('Включён · ожидает VPN-подключения')).toBeInTheDocument();
    open('Безопасность');
    expect(screen.queryByText('Активен')).toBeNull();
    expect(screen.getByText('Kill Switch включится при подключении VPN')).toBeInTheDocument();
  });
});

describe('after a connect the public address is asked through the tunnel', () => {
  it('an answer shows the new address and the connection stays protected', async () => {
    await start();
    await waitFor(() => expect(bridge.callsOf('get_public_ip')).toHaveLength(1));
    await press();
    await waitFor(() => expect(bridge.callsOf('get_public_ip')).toHaveLength(2));
    open('Безопасность');
    await waitFor(() => expect(screen.getByText('203.0.113.9')).toBeInTheDocument());
    expect(screen.getByText('Защищено')).toBeInTheDocument();
    expect(screen.queryByText('Нет связи с сервером')).toBeNull();
  });

  it.each([
    ['ru', 'Нет связи с сервером', 'Соединение защищено', 'Защищено', 'Защита активна'],
    ['en', 'No connection to the server', 'Connection protected', 'Protected', 'Protection active'],
  ])('%s: a failed ask shows no connection with the cause on every page, never protected', async (language, noLink, ...protectedWords) => {
    bridge.answer('get_public_ip', '198.51.100.1', fail('Failed to get public IP: timeout'));
    await start({ nerolan_language: language });
    await press();
    await waitFor(() => expect(document.querySelector('.status-card')).toHaveClass('no-link'));
    const home = document.querySelector('.status-card').textContent;
    expect(home).toContain(noLink);
    expect(home).toContain('REALITY: processed invalid connection');
    expect(document.querySelector('.protect-card').textContent).toContain(noLink);
    open(language === 'en' ? 'Security' : 'Безопасность');
    expect(document.querySelector('.security-hero').textContent).toContain(noLink);
    expect(document.querySelector('.security-hero').textContent).toContain('REALITY: processed invalid connection');
    for (const word of protectedWords) expect(document.body.textContent).not.toContain(word);
    // The status other parts read stays connected: the button disconnects.
    expect(document.querySelector('.protect-card')).toHaveClass('connected');
  });
});
