import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseSubscription } from '../lib/subscription.js';
import { deferred, installSubscribedBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

// The connect button and the labels of the route: presses are carried out in turn, never
// dropped, and the labels name the server the tunnel runs to.

const BODY = 'vless://a@one.example:1001#Frankfurt\nvless://b@two.example:1002#Paris\nvless://c@three.example:1003#Oslo';
const [FIRST, SECOND, THIRD] = parseSubscription(BODY);

let bridge;
beforeEach(() => {
  bridge = installSubscribedBridge(BODY);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function start(language = 'ru') {
  window.localStorage.setItem('nerolan_language', language);
  render(<App buttonOptions={{ settleMs: 0, retryMs: 0 }} />);
  await waitFor(() => expect(document.querySelectorAll('.premium-location-card')).toHaveLength(3));
}

const text = (selector) => document.querySelector(selector)?.textContent ?? '';
const card = (entry) => document.querySelector(`.premium-location-card[data-server-id="${CSS.escape(entry.id)}"]`);
const choose = (entry) => act(async () => fireEvent.click(card(entry)));
const press = () => act(async () => fireEvent.click(document.querySelector('.connect-button')));
const connects = () => bridge.callsOf('xray_connect').map(({ profile }) => profile.name);
const sentNames = () => bridge.names().filter((name) => name === 'xray_connect' || name === 'xray_disconnect');
const idle = () => waitFor(() => expect(document.querySelector('.connect-button')).toHaveAttribute('aria-busy', 'false'));
const routeLabel = () => text('.selected-server-copy h2');
const securityServer = async (pageName) => {
  await act(async () => fireEvent.click(screen.getByRole('button', { name: pageName })));
  const value = document.querySelectorAll('.security-info-item b')[1].textContent;
  await act(async () => fireEvent.click(screen.getByRole('button', { name: pageName === 'Security' ? 'Home' : 'Главная' })));
  return value;
};

describe('the route labels', () => {
  it.each([
    ['ru', 'Безопасность'],
    ['en', 'Security'],
  ])('%s: name the connected server while another card is selected, and the selection once disconnected', async (language, security) => {
    await start(language);
    await choose(FIRST);
    await press();
    await idle();
    await choose(SECOND);
    expect(card(SECOND)).toHaveClass('active');
    expect(routeLabel()).toBe('Frankfurt');
    expect(await securityServer(security)).toBe('Frankfurt');
    // The panel's header follows the selection: it is a choice, not the route.
    expect(text('.current-location')).toContain('Paris');

    await choose(FIRST);
    await press(); // the same server: a disconnect
    await idle();
    await choose(SECOND);
    expect(routeLabel()).toBe('Paris');
    expect(await securityServer(security)).toBe('Paris');
  });
});

// xray_connect as the core answers it, for scripts that hold their first answer.
function connectLikeCore({ profile }) {
  bridge.setCore({ state: 'connecting', server: { name: profile.name, address: profile.address, port: profile.port } });
  bridge.setCore({ state: 'connected', publicIp: '203.0.113.9' });
  return null;
}

// The core's report once a held connect to the first server has come up.
const firstUp = () => bridge.setCore({ state: 'connected', server: { name: 'Frankfurt', address: 'one.example', port: 1001 } });

// Each case holds the first connect, chooses and presses while it runs (no server: the same
// card again), then lets it end; what is sent afterwards and what the page shows then.
const KEPT_PRESSES = [
  {
    name: 'is kept and carried out when the running connect ends: select-and-press moves the tunnel and the labels together',
    presses: [FIRST, SECOND],
    end: (held) => {
      firstUp();
      held.resolve(null);
    },
    sent: ['xray_connect', 'xray_disconnect', 'xray_connect'],
    connects: ['Frankfurt', 'Paris'],
    route: 'Paris',
  },
  {
    name: 'the last press wins: of the presses kept meanwhile, only the last is carried out',
    presses: [FIRST, SECOND, THIRD],
    end: (held) => {
      firstUp();
      held.resolve(null);
    },
    sent: ['xray_connect', 'xray_disconnect', 'xray_connect'],
    connects: ['Frankfurt', 'Oslo'],
    route: 'Oslo',
  },
  {
    // Nothing is up after the failure, so the kept press connects again.
    name: 'is carried out after a connect that failed, against the state the core then reports',
    presses: [FIRST, null],
    end: (held) => held.reject('Wintun не найден'),
    sent: ['xray_connect', 'xray_connect'],
    connects: ['Frankfurt', 'Frankfurt'],
    route: 'Frankfurt',
    alert: 'NEROLAN CONNECT ERROR\n\nWintun не найден',
  },
];

describe('a press on the busy button', () => {
  it.each(KEPT_PRESSES.map((kept) => [kept.name, kept]))('%s', async (_name, { presses, end, sent, connects: expected, route, alert }) => {
    const held = deferred();
    bridge.answer('xray_connect', held, connectLikeCore);
    await start();
    for (const entry of presses) {
      if (entry) await choose(entry);
      await press();
    }
    expect(sentNames()).toEqual(['xray_connect']); // the presses are kept while the connect runs
    await act(async () => end(held));
    await idle();
    expect(sentNames()).toEqual(sent);
    expect(connects()).toEqual(expected);
    expect(routeLabel()).toBe(route);
    expect(bridge.core.server).toMatchObject({ name: route });
    expect(text('.protect-card strong')).toBe('Защита активна');
    if (alert) {
      expect(window.alert).toHaveBeenCalledWith(alert);
    } else {
      expect(window.alert).not.toHaveBeenCalled();
    }
  });
});
