import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseSubscription } from '../lib/subscription.js';
import { coreState, fail, installSubscribedBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

// What the window says about protection: every page says what the core reports, and nothing
// says protected unless the core has verified the tunnel.

const BODY = 'vless://a@one.example:1001#Frankfurt\nvless://b@two.example:1002#Paris';
const [FIRST, SECOND] = parseSubscription(BODY);
const serverOf = (entry) => ({ name: entry.name, address: entry.profile.address, port: entry.profile.port });
const REALITY = 'dial tcp 203.0.113.5:443: REALITY: processed invalid connection';
const EXITED = 'Xray exited with code 23: failed to start: invalid config';

let bridge;
beforeEach(() => {
  bridge = installSubscribedBridge(BODY).answer('get_public_ip', '198.51.100.1');
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function start(core, stored = {}) {
  if (core) bridge.core = coreState({ sequence: 1, ...core });
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  render(<App />);
  await waitFor(() => expect(document.querySelectorAll('.premium-location-card')).toHaveLength(2));
}

const text = (selector) => document.querySelector(selector)?.textContent ?? '';
const open = (page) => act(async () => fireEvent.click(screen.getByRole('button', { name: page })));
const NAV = { ru: ['Главная', 'Безопасность', 'Настройки'], en: ['Home', 'Security', 'Settings'] };
const PROTECTED_WORDS = ['Соединение защищено', 'Connection protected', 'Защита активна', 'Protection active', 'Интернет защищён', 'Internet protected', 'ПОДКЛЮЧЕНО', 'CONNECTED', 'Защищено', 'Protected'];

// Each state of the core: its cause, and per language the words of the home page's status,
// the sidebar's card, the security page's connection status and the connect button.
const STATES = [
  ['connected', null, { ru: ['Соединение защищено', 'Защита активна', 'Защищено', 'ПОДКЛЮЧЕНО'], en: ['Connection protected', 'Protection active', 'Protected', 'CONNECTED'] }],
  ['no_link', REALITY, { ru: ['Нет связи с сервером', 'Нет связи с сервером', 'Нет связи с сервером', 'НЕТ СВЯЗИ'], en: ['No connection to the server', 'No connection to the server', 'No connection to the server', 'NO LINK'] }],
  ['error', EXITED, { ru: ['Соединение прервано', 'Соединение прервано', 'Соединение прервано', 'ПОДКЛЮЧИТЬСЯ'], en: ['Connection lost', 'Connection lost', 'Connection lost', 'CONNECT'] }],
  ['connecting', null, { ru: ['Подключение…', 'Подключение…', 'Подключение…', 'ПОДКЛЮЧЕНИЕ...'], en: ['Connecting…', 'Connecting…', 'Connecting…', 'CONNECTING...'] }],
  ['disconnecting', null, { ru: ['Отключение…', 'Отключение…', 'Отключение…', 'ОТКЛЮЧЕНИЕ...'], en: ['Disconnecting…', 'Disconnecting…', 'Disconnecting…', 'DISCONNECTING...'] }],
  ['disconnected', null, { ru: ['Не подключено', 'Защита выключена', 'Не защищено', 'ПОДКЛЮЧИТЬСЯ'], en: ['Not connected', 'Protection disabled', 'Unprotected', 'CONNECT'] }],
];
// The sidebar card's colour classes in each state: green connected, amber without a link or
// after a failure, the connect button's violet while the core is between two states.
const SIDEBAR_LOOK = {
  connected: ['connected'],
  no_link: ['connected', 'no-link'],
  error: ['no-link'],
  connecting: ['is-connecting'],
  disconnecting: ['is-connecting'],
  disconnected: [],
};
const CASES = STATES.flatMap(([state, cause, words]) => ['ru', 'en'].map((language) => [state, language, cause, words[language]]));

describe('every page says what the core reports', () => {
  it.each(CASES)('%s, %s', async (state, language, cause, [home, sidebar, security, button]) => {
    const server = state === 'disconnected' || state === 'error' ? null : serverOf(FIRST);
    await start({ state, cause, server, publicIp: state === 'connected' ? '203.0.113.9' : null }, { nerolan_language: language });
    const [homePage, securityPage] = NAV[language];
    const seen = { home: text('.status-card'), sidebar: text('.protect-card'), button: text('.connect-button') };
    const look = [...document.querySelector('.protect-card').classList].filter((name) => name !== 'protect-card');
    await open(securityPage);
    seen.security = text('.security-hero-connection');
    const allText = [seen.home, seen.sidebar, seen.button, text('.security-page')].join('\n');
    await open(homePage);

    expect(seen.home).toContain(home);
    expect(seen.sidebar).toContain(sidebar);
    expect(look).toEqual(SIDEBAR_LOOK[state]);
    expect(seen.security).toContain(security);
    expect(seen.button).toBe(button);
    if (cause) {
      expect(seen.home).toContain(cause);
      expect(seen.security).toContain(cause);
    }
    const claims = PROTECTED_WORDS.filter((word) => new RegExp(`(^|[^А-Яа-яA-Za-z])${word}($|[^А-Яа-яA-Za-z])`).test(allText));
    if (state === 'connected') expect(claims.length).toBeGreaterThan(0);
    else expect(claims).toEqual([]);
  });

  it('follows the core\'s events, ignores a state older than the one shown, and recovers', async () => {
    await start();
    const server = serverOf(FIRST);
    const words = () => [text('.status-card h1'), text('.protect-card strong')];
    await act(async () => bridge.setCore({ state: 'connected', server, publicIp: '203.0.113.9' }));
    expect(words()).toEqual(['Соединение защищено', 'Защита активна']);
    const stale = { ...bridge.core };
    await act(async () => bridge.setCore({ state: 'no_link', cause: REALITY }));
    expect(words()).toEqual(['Нет связи с сервером', 'Нет связи с сервером']);
    expect(text('.status-card')).toContain(REALITY);
    await act(async () => bridge.push('connection-state', stale));
    expect(words()).toEqual(['Нет связи с сервером', 'Нет связи с сервером']);
    await act(async () => bridge.setCore({ state: 'connected', cause: null }));
    expect(words()).toEqual(['Соединение защищено', 'Защита активна']);
  });
});

describe('the security page', () => {
  it.each([
    // core state, kill switch {wanted, active}, level word
    ['connected', { wanted: true, active: true }, 'МАКСИМАЛЬНЫЙ'],
    ['connected', { wanted: true, active: false }, 'ВЫСОКИЙ'],
    ['no_link', { wanted: true, active: true }, 'ПОВЫШЕННЫЙ'],
    ['disconnected', { wanted: true, active: false }, 'БАЗОВЫЙ'],
  ])('%s with the kill switch %o reads %s: only protection in force counts', async (state, killSwitch, level) => {
    await start({ state, server: state === 'disconnected' ? null : serverOf(FIRST), killSwitch: { ...killSwitch, error: null } });
    await open('Безопасность');
    expect(text('.security-hero-level h2')).toBe(level);
  });

  it.each([
    ['connected', '203.0.113.9', 'Скрыт'],
    ['no_link', '198.51.100.1', 'Открыт'],
    ['disconnected', '198.51.100.1', 'Открыт'],
  ])('%s shows the public address %s (%s): the core\'s while connected', async (state, address, note) => {
    await start({ state, server: state === 'disconnected' ? null : serverOf(FIRST), publicIp: '203.0.113.9' });
    await open('Безопасность');
    await waitFor(() => expect(document.querySelector('.security-info-item').textContent).toBe(`Публичный IP${address}${note}`));
  });
});

describe('the kill switch', () => {
  it.each([
    // core state before, wish before, what the toggle sends
    ['disconnected', false, { enabled: true, serverAddress: null }],
    ['connected', false, { enabled: true, serverAddress: 'two.example', serverPort: 1002 }],
    ['no_link', false, { enabled: true, serverAddress: 'two.example', serverPort: 1002 }],
    ['connected', true, { enabled: false, serverAddress: null }],
  ])('%s, wanted %s: the toggle sends %o and then shows what the core reports', async (state, wanted, args) => {
    const server = state === 'disconnected' ? null : serverOf(SECOND);
    await start({ state, server, killSwitch: { wanted, active: wanted && server !== null, error: null } });
    await open('Настройки');
    bridge.calls.length = 0;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Kill Switch' })));
    await waitFor(() => expect(bridge.names('get_network_counters', 'ping_servers')).toEqual(['set_kill_switch', 'connection_state']));
    expect(bridge.callsOf('set_kill_switch')).toEqual([args]);
    const line = !wanted ? (server ? 'Windows Firewall · защита активна' : 'Включён · ожидает VPN-подключения') : 'Блокировать интернет при разрыве VPN';
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it('a refused change says why and keeps showing the core\'s wish', async () => {
    bridge.answer('set_kill_switch', fail('Не удалось включить блокировку'));
    await start({ state: 'connected', server: serverOf(FIRST) });
    await open('Настройки');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Kill Switch' })));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Kill Switch: Не удалось включить блокировку'));
    expect(screen.getByRole('button', { name: 'Kill Switch' })).toHaveAttribute('aria-pressed', 'false');
  });

  it('a connect sends only the connect: the core engages the wanted kill switch and verifies the tunnel', async () => {
    await start({ killSwitch: { wanted: true, active: false, error: null } });
    bridge.calls.length = 0;
    await act(async () => fireEvent.click(document.querySelector('.connect-button')));
    await waitFor(() => expect(text('.protect-card strong')).toBe('Защита активна'));
    const announcing = ['notification.is_permission_granted', 'notification.request_permission'];
    expect(bridge.names('get_network_counters', 'ping_servers', ...announcing)).toEqual(['xray_connect', 'connection_state']);
    await open('Безопасность');
    expect(text('.security-hero-checks')).toContain('Kill Switch активен');
    expect(text('.security-hero-level h2')).toBe('МАКСИМАЛЬНЫЙ');
  });
});

describe('notifications of a connection in trouble', () => {
  it('one for each entry into no link or into an error from a running connection, with the core\'s cause; none for the state found at start', async () => {
    bridge.answer('notification.is_permission_granted', true);
    await start({ state: 'no_link', server: serverOf(FIRST), cause: 'found at start' });
    const server = serverOf(FIRST);
    for (const change of [
      { state: 'connected', cause: null },
      { state: 'no_link', cause: REALITY },
      { state: 'no_link', cause: 'the same trouble, another line' },
      { state: 'connected', cause: null },
      { state: 'error', server: null, cause: EXITED },
      { state: 'disconnected', cause: null },
      { state: 'error', cause: 'an error after a disconnect is not news' },
    ]) {
      await act(async () => bridge.setCore({ server, ...change }));
    }
    // Beside the announcements of the connection going up and down.
    const troubles = () => bridge.callsOf('notification.notify').filter(({ title }) => title.startsWith('Nerolan: '));
    await waitFor(() => expect(troubles()).toHaveLength(2));
    expect(troubles()).toEqual([
      { title: 'Nerolan: No connection to the server', body: REALITY },
      { title: 'Nerolan: The VPN connection ended', body: EXITED },
    ]);
  });
});
