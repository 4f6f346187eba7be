import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { EMPTY_LINK_MESSAGE } from '../hooks/useSubscription.js';
import { BAD_PROFILE, SERVER_LIMIT, tooManyServersMessage } from '../lib/subscription.js';
import { fail, installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

const HOSTILE = '<img src=x onerror="window.__owned=1"><b>Bold</b>';
const BODY = `vless://a@one.example:1#${encodeURIComponent(HOSTILE)}\nvless://b@two.example:2#Paris`;

let bridge;
beforeEach(() => {
  bridge = installFakeBridge().answer('fetch_subscription', BODY).answer('ping_servers', ({ servers, count }) => servers.map(() => Array(count).fill(30)));
});

async function openSettings() {
  render(<App />);
  await act(async () => {});
  await waitFor(() => expect(document.querySelector('.app')).not.toBeNull());
  fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
}

async function importLink(text) {
  fireEvent.change(screen.getByRole('textbox'), { target: { value: text } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Обновить' })));
}

describe('subscription import', () => {
  it('downloads, shows the servers on the home page, selects the first, and stores the link', async () => {
    await openSettings();
    await importLink('  https://sub.example/a  ');
    // Start-up, account, update-check, version and polling calls left out; the servers'
    // probes are checked below.
    const background = ['connection_state', 'get_windows_autostart', 'load_subscription_url', 'updater.check', 'app.version'];
    const polling = ['account.get_token', 'app.service_url', 'get_network_counters', 'get_public_ip', 'ping_servers'];
    expect(bridge.names(...background, ...polling)).toEqual(['fetch_subscription', 'save_subscription_url']);
    // The new list's servers are probed in one call, five probes each.
    expect(bridge.callsOf('ping_servers')).toContainEqual({
      servers: [
        { address: 'one.example', port: 1 },
        { address: 'two.example', port: 2 },
      ],
      count: 5,
      channel: expect.any(Number),
    });
    expect(bridge.callsOf('fetch_subscription')).toEqual([{ url: 'https://sub.example/a' }]);
    expect(bridge.callsOf('save_subscription_url')).toEqual([{ url: 'https://sub.example/a' }]);
    const cards = document.querySelectorAll('.premium-location-card');
    expect(cards).toHaveLength(2);
    expect(cards[0]).toHaveClass('active');
    // Names from the subscription are text, never markup.
    expect(cards[0]).toHaveTextContent(HOSTILE);
    expect(document.querySelector('.premium-server-list img, .premium-server-list b')).toBeNull();
    expect(window.__owned).toBeUndefined();

    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByText('Сохранена')).toHaveClass('saved');
  });

  it.each([
    ['an empty field', '   ', null, EMPTY_LINK_MESSAGE],
    ['a refused download', 'https://sub.example/a', fail('HTTP status 404'), 'HTTP status 404'],
    ['a body of one link without user id', 'https://sub.example/a', 'vless://h.example:1#Lonely', `Error: ${BAD_PROFILE}Lonely`],
  ])('%s shows its error and leaves the list alone', async (_, link, body, message) => {
    if (body !== null) bridge.answer('fetch_subscription', body);
    await openSettings();
    await importLink(link);
    expect(document.querySelector('.settings-inline-error')).toHaveTextContent(message);
    expect(document.querySelector('.settings-inline-error').textContent).toBe(message);
    if (body === null) expect(bridge.names()).not.toContain('fetch_subscription');
    expect(bridge.names()).not.toContain('save_subscription_url');
  });

  it('a subscription beyond the limit is cut with a message naming its count, and then stored', async () => {
    const count = SERVER_LIMIT + 250;
    bridge.answer('fetch_subscription', Array.from({ length: count }, (_, index) => `vless://u@h${index}.example:443#S${index}`).join('\n'));
    bridge.answer('ping_servers', null);
    await openSettings();
    await importLink('https://sub.example/big');
    expect(document.querySelector('.app-error').textContent).toBe(tooManyServersMessage(count, SERVER_LIMIT));
    expect(document.querySelector('.network-stats strong').textContent).toBe(String(SERVER_LIMIT));
    expect(document.querySelectorAll('.premium-location-card').length).toBeLessThan(100);
    expect(bridge.callsOf('save_subscription_url')).toEqual([{ url: 'https://sub.example/big' }]);
  });

  it('a failed save keeps the new list and shows the back end text', async () => {
    bridge.answer('save_subscription_url', fail('CredWriteW failed'));
    await openSettings();
    await importLink('https://sub.example/a');
    expect(document.querySelectorAll('.premium-location-card')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByText('Не сохранена')).toBeInTheDocument();
    expect(document.querySelector('.settings-inline-error')).toHaveTextContent('CredWriteW failed');
  });

  it('removal empties the list and the selection; the last-server key is gone', async () => {
    await openSettings();
    await importLink('https://sub.example/a');
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    window.localStorage.setItem('nerolan:favoriteServers', '["x"]');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Удалить подписку' })));
    expect(bridge.names()).toContain('delete_subscription_url');
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBeNull();
    expect(window.localStorage.getItem('nerolan:favoriteServers')).toBe('["x"]');
    expect(screen.getByRole('textbox')).toHaveValue('');
    expect(screen.queryByRole('button', { name: 'Удалить подписку' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Главная' }));
    expect(document.querySelectorAll('.premium-location-card')).toHaveLength(0);
  });
});
