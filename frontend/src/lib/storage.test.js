import { afterEach, describe, expect, it, vi } from 'vitest';
import { STORED, readStored, removeStored, writeStored } from './storage.js';

afterEach(() => {
  vi.restoreAllMocks();
});

const RECORD = {
  id: '1700000000000',
  country: 'Germany',
  server: 'Frankfurt',
  city: 'Frankfurt',
  connectedAt: '2023-11-14T22:13:20.000Z',
  durationSeconds: 5,
};

describe('stored settings', () => {
  it('has one entry for each of the sixteen keys', () => {
    expect(Object.values(STORED).map((entry) => entry.key)).toEqual([
      'nerolan_desktop_token',
      'nerolan_language',
      'nerolan_theme',
      'nerolan_minimize_to_tray',
      'nerolan_notifications_enabled',
      'nerolan_sound_notifications',
      'nerolan_connect_notifications',
      'nerolan:lastServerId',
      'nerolan:favoriteServers',
      'nerolan:killSwitch',
      'nerolan:autoConnect',
      'nerolan_total_connections',
      'nerolan_connection_history',
      'nerolan_total_traffic',
      'nerolan_daily_traffic',
      'nerolan_total_session_seconds',
    ]);
  });

  it.each([
    ['desktopToken', null, [['tok', 'tok'], ['', null]]],
    ['language', 'ru', [['en', 'en'], ['ru', 'ru'], ['de', 'ru'], ['EN', 'ru']]],
    ['theme', 'dark', [['system', 'system'], ['light', 'dark']]],
    ['minimizeToTray', true, [['true', true], ['false', false], ['yes', false]]],
    ['notificationsEnabled', true, [['false', false], ['true', true], ['0', true]]],
    ['soundNotifications', false, [['true', true], ['1', false]]],
    ['connectNotifications', true, [['false', false], ['nope', true]]],
    ['lastServerId', '', [['h:1:u:0', 'h:1:u:0'], ['', '']]],
    ['favoriteServers', [], [['["a","b"]', ['a', 'b']], ['{"a":1}', []], ['"a"', []], ['[1,"a",null]', ['a']], ['[', []]]],
    ['killSwitch', false, [['1', true], ['0', false], ['true', false]]],
    ['autoConnect', false, [['1', true], ['yes', false]]],
    ['totalConnections', 0, [['12', 12], ['', 0], ['-3', 0], ['1.5', 0], ['abc', 0], ['1e3', 0]]],
    ['connectionHistory', [], [[JSON.stringify([RECORD]), [RECORD]], ['{}', []], ['[{"id":1}]', []], ['x', []]]],
    [
      'totalTraffic',
      { downloadedBytes: 0, uploadedBytes: 0 },
      [
        ['{"downloadedBytes":10,"uploadedBytes":"4"}', { downloadedBytes: 10, uploadedBytes: 4 }],
        ['{"downloadedBytes":"x"}', { downloadedBytes: 0, uploadedBytes: 0 }],
        ['[1,2]', { downloadedBytes: 0, uploadedBytes: 0 }],
        ['null', { downloadedBytes: 0, uploadedBytes: 0 }],
        ['not json', { downloadedBytes: 0, uploadedBytes: 0 }],
        ['{"downloadedBytes":"12","uploadedBytes":"abc"}', { downloadedBytes: 12, uploadedBytes: 0 }],
        ['{"downloadedBytes":-5,"uploadedBytes":9}', { downloadedBytes: 0, uploadedBytes: 9 }],
      ],
    ],
    [
      'dailyTraffic',
      [],
      [
        ['[{"date":"2026-01-02","downloadedBytes":1,"uploadedBytes":2}]', [{ date: '2026-01-02', downloadedBytes: 1, uploadedBytes: 2 }]],
        ['5', []],
        ['{"a":1}', []],
        [
          '[{"date":"2026-01-02","downloadedBytes":1,"uploadedBytes":2},{"downloadedBytes":3},{"date":"Jan 3"},"x",null]',
          [{ date: '2026-01-02', downloadedBytes: 1, uploadedBytes: 2 }],
        ],
        ['[{"date":"2026-01-02","downloadedBytes":"n","uploadedBytes":-7}]', [{ date: '2026-01-02', downloadedBytes: 0, uploadedBytes: 0 }]],
      ],
    ],
    ['totalSessionSeconds', 0, [['61', 61], ['x', 0]]],
  ])('%s: default %j, stored texts read as their values or the default', (name, fallback, cases) => {
    expect(readStored(name)).toEqual(fallback);
    for (const [text, expected] of cases) {
      window.localStorage.setItem(STORED[name].key, text);
      expect([text, readStored(name)]).toEqual([text, expected]);
    }
  });

  it.each([
    ['minimizeToTray', false, 'false'],
    ['killSwitch', true, '1'],
    ['autoConnect', false, '0'],
    ['favoriteServers', ['a', 'b'], '["a","b"]'],
    ['totalConnections', 7, '7'],
    ['totalTraffic', { uploadedBytes: 2, downloadedBytes: 1 }, '{"downloadedBytes":1,"uploadedBytes":2}'],
  ])('%s writes %j as %s and reads it back', (name, value, text) => {
    writeStored(name, value);
    expect(window.localStorage.getItem(STORED[name].key)).toBe(text);
    expect(readStored(name)).toEqual(value);
  });

  it('a failing storage reads as the defaults and ignores writes and removals', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(readStored('language')).toBe('ru');
    expect(readStored('minimizeToTray')).toBe(true);
    expect(() => writeStored('killSwitch', true)).not.toThrow();
    expect(() => removeStored('lastServerId')).not.toThrow();
  });

  it('removal leaves the key absent', () => {
    writeStored('lastServerId', 'x');
    removeStored('lastServerId');
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBeNull();
  });
});
