import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Providers } from '../../test/providers.jsx';
import StatisticsPage from './StatisticsPage.jsx';

const GB = 1024 ** 3;
// Local noon, so "today" and "yesterday" do not depend on the machine's zone.
const NOW = new Date(2026, 4, 20, 12, 0, 0);
const localIso = (daysBack, hour, minute) => new Date(2026, 4, 20 - daysBack, hour, minute).toISOString();
const dayKey = (daysBack) => {
  const d = new Date(2026, 4, 20 - daysBack);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};
const record = (id, fields) => ({ id, country: '', server: '', city: '', connectedAt: localIso(0, 9, 5), durationSeconds: 0, ...fields });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

// The page over the given traffic, connection and probe figures, in `language`.
const show = ({ language = 'ru', ...given } = {}) =>
  render(
    <Providers language={language} {...given}>
      <StatisticsPage />
    </Providers>,
  ).container;
const SHOWN = { shownServer: { id: 's1', name: 'Oslo' } };
const texts = (container, selector) => [...container.querySelectorAll(selector)].map((node) => node.textContent);

describe('StatisticsPage', () => {
  it.each([
    [59, 'ru', '0 мин'],
    [59, 'en', '0 min'],
    [3600, 'ru', '1 ч 0 м'],
    [7530, 'en', '2 h 5 m'],
    [90000, 'en', '25 h 0 m'],
  ])('shows %i lifetime seconds in %s as %j', (sessionSeconds, languageMode, shown) => {
    const container = show({ traffic: { totalSessionSeconds: sessionSeconds }, language: languageMode });
    expect(container.querySelectorAll('.statistics-summary-card strong')[2].textContent).toBe(shown);
  });

  it.each([
    ['no traffic', [], ['1.0', '0.8', '0.5', '0.3', '0.0'], { 6: ['0px', '0px'] }],
    [
      '30 GB received today, 1 byte sent yesterday, an entry older than a week',
      [
        { date: dayKey(9), downloadedBytes: 900 * GB, uploadedBytes: 0 },
        { date: dayKey(1), downloadedBytes: 0, uploadedBytes: 1 },
        { date: dayKey(0), downloadedBytes: 30 * GB, uploadedBytes: 3 * GB },
      ],
      ['30', '23', '15', '7.5', '0.0'],
      { 5: ['4px', '0px'], 6: ['15px', '150px'] },
    ],
  ])('draws the week with %s', (_, dailyTraffic, labels, heights) => {
    const container = show({ traffic: { dailyTraffic }, language: 'en' });
    expect(texts(container, '.statistics-traffic-y-axis span')).toEqual(labels);
    const days = container.querySelectorAll('.statistics-traffic-day');
    expect(days).toHaveLength(7);
    expect(days[6].querySelector(':scope > span').textContent).toBe(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][NOW.getDay()]);
    for (const [index, [upload, download]] of Object.entries(heights)) {
      expect(days[index].querySelector('.upload').style.height).toBe(upload);
      expect(days[index].querySelector('.download').style.height).toBe(download);
    }
  });

  it('splits the traffic, with the flat ring when there is none', () => {
    const none = show({});
    expect(texts(none, '.traffic-distribution-list strong')).toEqual(['0.0%', '0.0%']);
    expect(none.querySelector('.traffic-donut-hole strong').textContent).toBe('0 B');
    expect(none.querySelector('.traffic-donut').style.background).toBe('rgba(255, 255, 255, 0.06)');
    const some = show({ traffic: { totalDownloadedBytes: 3 * GB, totalUploadedBytes: GB } });
    expect(texts(some, '.traffic-distribution-list strong')).toEqual(['75.0%', '25.0%']);
    expect(some.querySelector('.traffic-donut').style.background).toContain('conic-gradient');
  });

  it('ranks the servers by connections, then by time', () => {
    const history = [
      record('3', { server: 'Frankfurt', country: 'Germany', city: 'Frankfurt' }),
      record('2', { server: 'Stockholm', country: 'Sweden', durationSeconds: 900 }),
      record('1', { server: 'Frankfurt', country: 'Germany', durationSeconds: 600 }),
      record('0', { server: '', country: '' }),
    ];
    const container = show({ traffic: { connectionHistory: history }, language: 'en' });
    const rows = container.querySelectorAll('.statistics-server-row');
    expect([...rows].map((row) => row.querySelector('.statistics-server-name').textContent)).toEqual([
      'FrankfurtFrankfurt',
      'StockholmSweden',
      'Unknown server—',
    ]);
    expect(texts(container, '.statistics-server-usage')).toEqual(['2 conn.', '1 conn.', '1 conn.']);
    expect(rows[1].querySelector('.statistics-server-progress > div').style.width).toBe('50%');
    expect(rows[0].querySelector('.statistics-flag svg').dataset.flag).toBe('germany');
  });

  it('shows the open connection live while connected, and completed once it is not', () => {
    const history = [record('2', {}), record('1', { server: 'Old', durationSeconds: 3725 })];
    const live = show({ traffic: { connectionHistory: history, sessionSeconds: 61 }, connection: { up: true } });
    expect(texts(live, '.statistics-history-state strong')).toEqual(['Подключено', 'Завершено']);
    expect(texts(live, '.statistics-history-time')).toEqual(['00:01:01', '01:02:05']);
    const after = show({ traffic: { connectionHistory: history, sessionSeconds: 61 }, connection: { up: false } });
    expect(texts(after, '.statistics-history-state strong')[0]).toBe('Завершено');
    expect(texts(after, '.statistics-history-time')[0]).toBe('00:00:00');
  });

  it('labels connect times by day, and a stored time that does not read as "—"', () => {
    const history = [
      record('5', { server: 'Today', connectedAt: localIso(0, 9, 5) }),
      record('4', { server: 'Yesterday', connectedAt: localIso(1, 23, 40) }),
      record('3', { server: 'Older', connectedAt: localIso(2, 7, 3) }),
      record('2', { server: 'Broken', connectedAt: 'вчера вечером' }),
      record('1', { server: 'Empty', connectedAt: '' }),
    ];
    const labels = (languageMode) =>
      texts(show({ traffic: { connectionHistory: history }, language: languageMode }), '.statistics-history-state small');
    expect(labels('en')).toEqual(['Today, 09:05 AM', 'Yesterday, 11:40 PM', '05/18/26, 07:03 AM', '—', '—']);
    expect(labels('ru')).toEqual(['Сегодня, 09:05', 'Вчера, 23:40', '18.05.26, 07:03', '—', '—']);
  });

  it('shows the speeds and the shown server\'s figures, with dashes when it has none (another server\'s never)', () => {
    const unit = (container) =>
      [...container.querySelectorAll('.connection-stat-box strong')].map((box) => [box.firstChild.textContent, box.querySelector('small').textContent]);
    expect(unit(show({ traffic: { downloadMbps: 12.345, uploadMbps: 'x' }, connection: SHOWN, pings: { serverPings: { s2: 5 }, serverPacketLoss: { s2: 1 } } }))).toEqual([
      ['12.3', ' Mbps'],
      ['0.0', ' Mbps'],
      ['—', '%'],
      ['—', ' ms'],
    ]);
    expect(unit(show({ connection: SHOWN, pings: { serverPings: { s1: 41.6 }, serverPacketLoss: { s1: 25 } } })).slice(2)).toEqual([
      ['25.0', '%'],
      ['42', ' ms'],
    ]);
  });

  it('marks the summary live only while connected', () => {
    expect(texts(show({ connection: { up: true }, language: 'en' }), '.statistics-summary-card small')[0]).toBe('● LIVE updates in real time');
    const offline = show({});
    expect(offline.querySelector('.statistics-summary-card small b').className).toBe('');
    expect(texts(offline, '.statistics-summary-card small')[3]).toBe('● OFFLINE VPN не подключён');
    expect(texts(offline, '.statistics-history-empty')).toEqual(['Статистика серверов пока пуста', 'История подключений пока пуста']);
  });
});
