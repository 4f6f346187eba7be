import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetLoadedSounds, SOUND_FILES } from '../../lib/sounds.js';
import { fail, installFakeBridge } from '../../test/fakeBridge.js';
import { sanitizeNotificationText, serverText, useConnectionNotifications } from './useConnectionNotifications.js';

// Every player made, with what it was given.
let players;
class FakeAudio {
  constructor(src) {
    this.src = src;
    this.volume = 1;
    this.played = false;
    players.push(this);
  }
  play() {
    this.played = true;
    return Promise.resolve();
  }
}

let bridge;
beforeEach(() => {
  players = [];
  forgetLoadedSounds();
  bridge = installFakeBridge().answer('notification.is_permission_granted', true);
  // The sounds are fetched into Blobs and played from blob: URLs.
  vi.stubGlobal('fetch', vi.fn(async (url) => ({ ok: true, status: 200, blob: async () => new Blob([`RIFF ${url}`]) })));
  vi.stubGlobal('Audio', FakeAudio);
  let made = 0;
  URL.createObjectURL = vi.fn(() => `blob:nerolan://localhost/${++made}`);
});
afterEach(() => delete URL.createObjectURL);

const settle = () => act(async () => { for (let i = 0; i < 10; i += 1) await Promise.resolve(); });

function mount(connected, selected = null) {
  const view = renderHook(({ on, server }) => useConnectionNotifications(on, server), { initialProps: { on: connected, server: selected } });
  return {
    set: async (on, server = selected) => {
      view.rerender({ on, server });
      await settle();
    },
  };
}

const notifications = () => bridge.callsOf('notification.notify');
const sounds = () => players.filter((player) => player.played).map((player) => [player.src, player.volume]);

describe('connection notifications', () => {
  // settings: sound, notifications, connection notifications (undefined: absent);
  // then whether a sound plays and whether a notification shows on connecting.
  it.each([
    [undefined, undefined, undefined, false, true],
    ['true', undefined, undefined, true, true],
    ['true', 'false', undefined, true, false],
    ['true', undefined, 'false', true, false],
    [undefined, 'true', 'true', false, true],
    ['false', 'false', 'false', false, false],
    ['TRUE', 'no', 'off', false, true],
    ['1', 'False', '0', false, true],
  ])('sound %j, notifications %j, connection notifications %j: sound %s, notification %s', async (sound, enabled, connect, plays, shows) => {
    const store = { nerolan_sound_notifications: sound, nerolan_notifications_enabled: enabled, nerolan_connect_notifications: connect };
    for (const [key, value] of Object.entries(store)) if (value !== undefined) localStorage.setItem(key, value);
    const hook = mount(false);
    await hook.set(true, { country: 'Germany', city: 'Frankfurt', name: 'Frankfurt' });
    expect(sounds().length).toBe(plays ? 1 : 0);
    expect(notifications()).toEqual(shows ? [{ title: 'Nerolan Connected', body: 'Germany - Frankfurt - Frankfurt' }] : []);
  });

  it('announces nothing for the state at start or a change of server alone, and each change after', async () => {
    localStorage.setItem('nerolan_sound_notifications', 'true');
    const hook = mount(true, { name: 'Amsterdam' });
    await settle();
    await hook.set(true, { name: 'London' });
    expect(players).toEqual([]);
    expect(notifications()).toEqual([]);

    await hook.set(false);
    await hook.set(true, null);
    expect(sounds()).toEqual([
      [expect.stringMatching(/^blob:/), 0.55],
      [expect.stringMatching(/^blob:/), 0.55],
    ]);
    expect(fetch.mock.calls.map(([url]) => url)).toEqual([SOUND_FILES.disconnect, SOUND_FILES.connect]);
    expect(notifications()).toEqual([
      { title: 'Nerolan Disconnected', body: 'VPN connection closed' },
      { title: 'Nerolan Connected', body: 'VPN connection established' },
    ]);
  });

  it('asks the shell for permission and shows nothing when it is refused', async () => {
    bridge.answer('notification.is_permission_granted', false).answer('notification.request_permission', 'denied');
    const hook = mount(false);
    await hook.set(true, { name: 'Oslo' });
    expect(bridge.names()).toEqual(['notification.is_permission_granted', 'notification.request_permission']);

    bridge.answer('notification.request_permission', 'granted');
    await hook.set(false);
    expect(notifications()).toEqual([{ title: 'Nerolan Disconnected', body: 'VPN connection closed' }]);
  });

  it('still notifies when the sound cannot play', async () => {
    localStorage.setItem('nerolan_sound_notifications', 'true');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('fetch', vi.fn(async () => ({ ok: false, status: 404 })));
    const hook = mount(false);
    await hook.set(true, { name: 'Oslo' });
    expect(warn).toHaveBeenCalledWith('Nerolan sound error:', expect.any(Error));
    expect(notifications()).toEqual([{ title: 'Nerolan Connected', body: 'Oslo' }]);
    warn.mockRestore();
  });
});

describe('failing notifications', () => {
  it.each([
    ['the permission query', 'notification.is_permission_granted'],
    ['showing the notification', 'notification.notify'],
  ])('a failure of %s is logged, and the next change is announced again', async (_, command) => {
    bridge.answer(command, fail('no notification service'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const hook = mount(false);
    await hook.set(true, { name: 'Oslo' });
    expect(error).toHaveBeenCalledWith('Nerolan notification error:', 'no notification service');
    bridge.answer(command, command === 'notification.notify' ? null : true);
    await hook.set(false);
    expect(notifications().at(-1)).toEqual({ title: 'Nerolan Disconnected', body: 'VPN connection closed' });
    error.mockRestore();
  });
});

describe('notification texts', () => {
  it.each([
    [undefined, ''],
    ['', ''],
    ['Frankfurt', 'Frankfurt'],
    ['Москва', ''],
    ['🇩🇪 Berlin', 'Berlin'],
    ['São Paulo\tCentro\n', 'São Paulo Centro'],
    ['Kraków\uFFFD', 'Kraków'],
    ['a\u00A0b\u00BFc', 'a b c'],
    ['<b>Fast</b> & "free"', '<b>Fast</b> & "free"'],
  ])('%j filters to %j', (text, filtered) => {
    expect(sanitizeNotificationText(text)).toBe(filtered);
  });

  it.each([
    [{ country: 'VPN Server', city: 'Москва', name: 'Москва Север' }, 'VPN Server'],
    [{ country: 'Germany', city: '', name: '🇩🇪' }, 'Germany'],
    [{ country: 'Россия', city: '', name: '' }, ''],
    [null, ''],
  ])('the server %j reads %j', (selected, text) => {
    expect(serverText(selected)).toBe(text);
  });
});
