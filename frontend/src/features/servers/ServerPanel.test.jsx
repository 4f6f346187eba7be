import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Providers } from '../../test/providers.jsx';
import ServerPanel from './ServerPanel.jsx';

afterEach(cleanup);

// Counts the flags drawn: every drawing of the panel draws its own.
const flagDraws = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../components/CountryFlag.jsx', async (importOriginal) => {
  const real = await importOriginal();
  return {
    ...real,
    PanelFlag: (props) => {
      flagDraws.count += 1;
      return real.PanelFlag(props);
    },
  };
});

const servers = [
  { id: 'a', name: 'London 1', country: 'United Kingdom', city: 'London' },
  { id: 'b', name: 'Frankfurt', country: 'Germany', city: '' },
  { id: 'c', name: '<img src=x onerror="window.pwned=1">', country: '<b>Evil</b>', city: 'Nowhere' },
];

// The panel with the language and the last probe cycle's figures the frame gives it.
function renderPanel(props = {}, { serverPings = { a: 31, b: null }, language = 'ru' } = {}) {
  const handlers = { setQuery: vi.fn(), selectServer: vi.fn(), toggleFavoriteServer: vi.fn() };
  const view = render(
    <Providers language={language} pings={{ serverPings }}>
      <ServerPanel servers={servers} selectedId="b" favoriteServerIds={['a']} {...handlers} {...props} />
    </Providers>,
  );
  const cards = () => [...view.container.querySelectorAll('.premium-location-card')];
  return { ...view, ...handlers, cards };
}

describe('ServerPanel', () => {
  it('shows the selected location, the latencies and the footer', () => {
    const { container, cards } = renderPanel();
    const header = container.querySelector('.current-location');
    expect(header.textContent).toContain('Germany');
    expect(header.textContent).toContain('Frankfurt');
    expect(container.querySelector('.route-status').textContent).toContain('⚡ -- ms');
    expect(cards().map((card) => card.classList.contains('active'))).toEqual([false, true, false]);
    expect(cards()[0].querySelector('.location-right').textContent).toBe('31 ms');
    expect(cards()[1].textContent).toContain('Премиум-узел');
    expect(container.querySelector('.network-stats').textContent).toBe('3Сервера3Страны99%Аптайм');
    expect(cards()[0].querySelector('.server-star').getAttribute('class')).toContain('star-active');
  });

  it.each([
    // the server's last probe cycle, what its card says, and in English
    [31, 'server-online', '● Онлайн', '● Online'],
    [null, 'server-offline', '● Нет ответа', '● No answer'], // every probe silent or refused
    [undefined, 'server-offline', '● …', '● …'], // not probed yet
  ])('a server whose probes answered %s is online only when answered', (ping, className, ru, en) => {
    for (const [languageMode, word] of [['ru', ru], ['en', en]]) {
      const { cards, unmount } = renderPanel({}, { serverPings: ping === undefined ? {} : { a: ping }, language: languageMode });
      const line = cards()[0].querySelector('.location-left small');
      expect(line.className).toBe(className);
      expect(line.textContent).toBe(word);
      unmount();
    }
  });

  it('is drawn again only when one of its values changes', () => {
    const handlers = { setQuery: vi.fn(), selectServer: vi.fn(), toggleFavoriteServer: vi.fn() };
    const props = { servers, selectedId: 'b', favoriteServerIds: ['a'], ...handlers };
    const frame = (pings) => (
      <Providers pings={pings}>
        <ServerPanel {...props} />
      </Providers>
    );
    const cycle = { serverPings: { a: 31 } };
    const view = render(frame(cycle));
    const drawn = flagDraws.count;
    view.rerender(frame(cycle)); // the frame drawn again for the traffic counters
    expect(flagDraws.count).toBe(drawn);
    view.rerender(frame({ serverPings: { a: 32 } })); // the next probe cycle
    expect(flagDraws.count).toBeGreaterThan(drawn);
    expect(view.container.querySelector('.premium-location-card .location-right').textContent).toBe('32 ms');
  });

  it('renders names from the subscription as text, never as markup', () => {
    const { container } = renderPanel();
    expect(screen.getByText('<b>Evil</b>')).toBeTruthy();
    expect(container.querySelector('.premium-server-list b, .premium-server-list img')).toBeNull();
    expect(window.pwned).toBeUndefined();
  });

  it.each([
    ['LON', ['a']],
    ['germany', ['b']],
    ['london ', ['a']],
    ['london 1 ', []],
    ['', ['a', 'b', 'c']],
  ])('the search %j keeps %j', (query, ids) => {
    const { cards, container } = renderPanel({ query });
    expect(cards().map((card) => card.dataset.serverId)).toEqual(ids);
    expect(container.querySelector('.empty-favorites') !== null).toBe(ids.length === 0);
  });

  it('selects a card on click, toggles a favourite on its star without selecting, and filters favourites', () => {
    const { cards, selectServer, toggleFavoriteServer, container } = renderPanel();
    fireEvent.click(cards()[2]);
    expect(selectServer).toHaveBeenCalledWith('c');
    fireEvent.click(cards()[1].querySelector('.server-star'));
    expect(toggleFavoriteServer).toHaveBeenCalledWith('b');
    expect(selectServer).toHaveBeenCalledTimes(1);
    fireEvent.click(within(container.querySelector('.quick-header')).getByText('Избранное'));
    expect(cards().map((card) => card.dataset.serverId)).toEqual(['a']);
  });

  it('shows the empty block and "Nerolan Premium Server" without servers, in English too', () => {
    const { container } = renderPanel({ servers: [], selectedId: null }, { language: 'en' });
    expect(container.querySelector('.current-location').textContent).toContain('No server');
    expect(container.querySelector('.current-location').textContent).toContain('Nerolan Premium Server');
    expect(container.querySelector('.empty-favorites').textContent).toBe('No favorite serversAdd a server using ☆');
    expect(container.querySelector('.network-stats').textContent).toBe('0Servers3Countries99%Uptime');
  });

  it('draws a long list as a window of cards that follows the scrolling', () => {
    const many = Array.from({ length: 5000 }, (_, index) => ({ id: `s${index}`, name: `Server ${index}`, country: 'VPN Server', city: '' }));
    const { cards, container } = renderPanel({ servers: many, selectedId: 's0', favoriteServerIds: [] });
    const shown = () => cards().map((card) => card.dataset.serverId);
    expect(shown().length).toBeLessThan(60);
    expect(shown()[0]).toBe('s0');
    const list = container.querySelector('.premium-server-list');
    // The spacers stand for the cards not drawn: the list scrolls as far as all of them.
    const spacerHeight = () => [...list.querySelectorAll('.premium-server-spacer')].reduce((sum, el) => sum + parseFloat(el.style.height), 0);
    expect(spacerHeight()).toBeGreaterThan(4900 * 60);
    list.scrollTop = 2500 * 68;
    fireEvent.scroll(list);
    expect(shown()).toContain('s2500');
    expect(shown()).not.toContain('s0');
    expect(shown().length).toBeLessThan(60);
    expect(container.querySelector('.network-stats strong').textContent).toBe('5000');
  });
});
