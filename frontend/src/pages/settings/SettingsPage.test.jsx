import { act, render, renderHook, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fail, installFakeBridge } from '../../test/fakeBridge.js';

vi.mock('../../features/update/updater.js', () => ({
  checkForUpdate: vi.fn(),
  downloadAndInstall: vi.fn(),
  releaseUpdate: vi.fn(async () => null),
}));

const updater = await import('../../features/update/updater.js');
const { default: SettingsPage } = await import('./SettingsPage.jsx');
const { default: TitleBar } = await import('../../app/TitleBar.jsx');
const { useUpdateRow } = await import('../../features/update/useUpdateRow.js');
const { Providers } = await import('../../test/providers.jsx');

let bridge;
let errors;
beforeEach(() => {
  vi.clearAllMocks();
  bridge = installFakeBridge().answer('app.version', '0.5.3');
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const click = (element) => act(async () => element.click());
const toggleOf = (title) => screen.getByText(title).closest('.settings-premium-row').querySelector('.settings-toggle');

const KILL_SWITCH = ['killSwitchWanted', 'killSwitchActive', 'killSwitchBusy', 'resetBusy', 'toggleKillSwitch', 'emergencyKillSwitchReset'];
const AUTOSTART = ['windowsAutostart', 'toggleWindowsAutostart', 'autostartBusy'];
const PAGE_PROPS = ['autoConnect', 'setAutoConnect', 'onLogout'];

// The page with the language and theme kept like the frame keeps them, the kill switch as the
// connection gives it, the autostart switch as the frame gives it; any other field given is
// the subscription's.
function Page({ language = 'ru', theme = 'dark', ...given }) {
  const [themeMode, setThemeMode] = useState(theme);
  const connection = {};
  const autostart = {};
  const props = {};
  const subscription = { subscriptionUrl: '', setSubscriptionUrl: () => {}, importSubscription: () => {} };
  for (const [key, value] of Object.entries(given)) {
    const into = KILL_SWITCH.includes(key) ? connection : AUTOSTART.includes(key) ? autostart : PAGE_PROPS.includes(key) ? props : subscription;
    into[key] = value;
  }
  return (
    <Providers language={language} connection={connection} autostart={autostart}>
      <SettingsPage subscription={subscription} themeMode={themeMode} setThemeMode={setThemeMode} {...props} />
    </Providers>
  );
}

async function show(props = {}) {
  const view = render(<Page {...props} />);
  await act(async () => {});
  return view;
}

describe('SettingsPage', () => {
  it.each([
    [
      'ru',
      {
        heading: 'НастройкиНастройте Nerolan под себя',
        cards: [
          'ОБЩИЕ НАСТРОЙКИ',
          'СЕТЕВЫЕ НАСТРОЙКИ',
          'БЕЗОПАСНОСТЬ И КОНФИДЕНЦИАЛЬНОСТЬ',
          'УВЕДОМЛЕНИЯ',
          'ПАПКИ И ФАЙЛЫ',
          'АККАУНТ',
          'ИНФОРМАЦИЯ',
        ],
        rows: 'Запускать Nerolan при старте системы|Сворачивать в трей|Язык интерфейса|Тема оформления|Протокол VPN|Автоматическое подключение|Kill Switch|Защита от утечек DNS|Шифрование трафика|Показывать уведомления|Звуковые уведомления|Уведомлять о подключении',
        triggers: ['Русский', 'Тёмная'],
        killSwitch: 'Блокировать интернет при разрыве VPN',
        folders: ['Папка данных приложенияAppData / NerolanОткрыть', 'Папка конфигурацийКонфигурации импортированных серверовОткрыть'],
        info: ['Версия приложения0.5.3', 'ОБНОВЛЕНИЯ0.5.3Проверить обновления', 'Сайтhttps://svc.test/', 'Поддержкаhttps://svc.test/support'],
        footer: 'Сбросить настройкиИзменения сохраняются автоматически',
        logout: 'Выйти из аккаунтаВернуться на экран входа Nerolan',
      },
    ],
    [
      'en',
      {
        heading: 'SettingsCustomize Nerolan',
        cards: ['GENERAL SETTINGS', 'NETWORK SETTINGS', 'SECURITY & PRIVACY', 'NOTIFICATIONS', 'FOLDERS & FILES', 'ACCOUNT', 'INFORMATION'],
        rows: 'Launch Nerolan at system startup|Minimize to tray|Interface language|Appearance|VPN protocol|Automatic connection|Kill Switch|DNS leak protection|Traffic encryption|Show notifications|Sound notifications|Connection notifications',
        triggers: ['English', 'Dark'],
        killSwitch: 'Block internet if VPN drops',
        folders: ['Application data folderAppData / NerolanOpen', 'Configuration folderImported server configurationsOpen'],
        info: ['Application version0.5.3', 'UPDATES0.5.3Check for updates', 'Websitehttps://svc.test/', 'Supporthttps://svc.test/support'],
        footer: 'Reset settingsChanges are saved automatically',
        logout: 'Sign outReturn to the Nerolan sign-in screen',
      },
    ],
  ])('lays out the seven cards in %s', async (language, expected) => {
    await show({ language });
    expect($('.settings-premium-heading').textContent).toBe(expected.heading);
    expect($$('.settings-premium-card-title').map((title) => title.textContent)).toEqual(expected.cards);
    expect($$('.settings-premium-row .settings-row-copy strong').map((title) => title.textContent).join('|')).toBe(expected.rows);
    expect($$('.nero-select-trigger').map((trigger) => trigger.textContent)).toEqual(expected.triggers);
    expect(toggleOf('Kill Switch').closest('.settings-premium-row').querySelector('.settings-row-copy span').textContent).toBe(
      expected.killSwitch,
    );
    expect($$('.settings-folder-row').map((row) => row.textContent)).toEqual(expected.folders);
    expect($$('.settings-info-row, .settings-update-row').map((row) => row.textContent)).toEqual(expected.info);
    expect($('.settings-premium-footer').textContent).toBe(expected.footer);
    expect($('.settings-logout-row').textContent).toBe(expected.logout);
    expect($$('.settings-status-badge.active')).toHaveLength(2);
    expect($('.settings-value-pill').textContent).toBe('VLESS / Xray');
  });

  it('reads the four own settings from storage, stores each flip, and shows them again on the next visit', async () => {
    localStorage.setItem('nerolan_minimize_to_tray', 'yes');
    localStorage.setItem('nerolan_notifications_enabled', 'no');
    localStorage.setItem('nerolan_sound_notifications', 'TRUE');
    const first = await show();
    const states = () =>
      ['Сворачивать в трей', 'Показывать уведомления', 'Звуковые уведомления', 'Уведомлять о подключении'].map(
        (title) => toggleOf(title).getAttribute('aria-pressed') === 'true',
      );
    // Anything but "true" turns the tray off; only "false" turns notifications off.
    expect(states()).toEqual([false, true, false, true]);
    await click(toggleOf('Сворачивать в трей'));
    await click(toggleOf('Звуковые уведомления'));
    await click(toggleOf('Уведомлять о подключении'));
    await click(toggleOf('Показывать уведомления'));
    expect(states()).toEqual([true, false, true, false]);
    expect(localStorage.getItem('nerolan_minimize_to_tray')).toBe('true');
    expect(localStorage.getItem('nerolan_notifications_enabled')).toBe('false');
    expect(localStorage.getItem('nerolan_sound_notifications')).toBe('true');
    expect(localStorage.getItem('nerolan_connect_notifications')).toBe('false');
    first.unmount();
    await show();
    expect(states()).toEqual([true, false, true, false]);
  });

  it('after turning the tray off, the close button closes the window instead of hiding it', async () => {
    render(
      <>
        <TitleBar />
        <Page />
      </>,
    );
    await act(async () => {});
    await click($('.window-close'));
    await click(toggleOf('Сворачивать в трей'));
    await click($('.window-close'));
    expect(bridge.names().filter((name) => name.startsWith('window.'))).toEqual(['window.hide', 'window.close']);
  });

  it("closing the window by the shell's means (Alt+F4, taskbar) follows the same tray setting as the button", async () => {
    const view = render(
      <>
        <TitleBar />
        <Page />
      </>,
    );
    await act(async () => {});
    const shellCloses = () => act(async () => window.__nerolanEvent({ event: 'close-requested' }));
    await shellCloses();
    await click(toggleOf('Сворачивать в трей'));
    await shellCloses();
    view.unmount();
    await shellCloses();  // no title bar, no answer
    expect(bridge.names().filter((name) => name.startsWith('window.'))).toEqual(['window.hide', 'window.close']);
  });

  it('keeps a flipped toggle for the page when storage refuses the write', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    await show();
    await click(toggleOf('Звуковые уведомления'));
    expect(toggleOf('Звуковые уведомления').getAttribute('aria-pressed')).toBe('true');
    vi.restoreAllMocks();
  });

  it('resets in English to Russian, dark and the own defaults, and leaves the rest alone', async () => {
    localStorage.setItem('nerolan_minimize_to_tray', 'false');
    localStorage.setItem('nerolan_sound_notifications', 'true');
    localStorage.setItem('nerolan_connect_notifications', 'false');
    localStorage.setItem('nerolan:killSwitch', '1');
    const toggleKillSwitch = vi.fn();
    const toggleWindowsAutostart = vi.fn();
    const setAutoConnect = vi.fn();
    await show({
      language: 'en',
      theme: 'system',
      killSwitchWanted: true,
      windowsAutostart: true,
      autoConnect: true,
      toggleKillSwitch,
      toggleWindowsAutostart,
      setAutoConnect,
    });
    await click(screen.getByRole('button', { name: 'Reset settings' }));
    expect($('.settings-premium-heading h1').textContent).toBe('Настройки');
    expect($$('.nero-select-trigger').map((trigger) => trigger.textContent)).toEqual(['Русский', 'Тёмная']);
    expect({
      tray: localStorage.getItem('nerolan_minimize_to_tray'),
      shown: localStorage.getItem('nerolan_notifications_enabled'),
      sound: localStorage.getItem('nerolan_sound_notifications'),
      connect: localStorage.getItem('nerolan_connect_notifications'),
      killSwitch: localStorage.getItem('nerolan:killSwitch'),
    }).toEqual({ tray: 'true', shown: 'true', sound: 'false', connect: 'true', killSwitch: '1' });
    expect(toggleOf('Kill Switch').getAttribute('aria-pressed')).toBe('true');
    expect(toggleOf('Запускать Nerolan при старте системы').getAttribute('aria-pressed')).toBe('true');
    expect(toggleOf('Автоматическое подключение').getAttribute('aria-pressed')).toBe('true');
    expect(toggleOf('Сворачивать в трей').getAttribute('aria-pressed')).toBe('true');
    expect(toggleOf('Звуковые уведомления').getAttribute('aria-pressed')).toBe('false');
    expect([toggleKillSwitch, toggleWindowsAutostart, setAutoConnect].every((fn) => fn.mock.calls.length === 0)).toBe(true);
  });

  it('keeps at most one dropdown open; a trigger closes its own menu; a choice applies and closes', async () => {
    await show();
    const [language, theme] = $$('.nero-select-trigger');
    await click(language);
    expect(language.className).toBe('nero-select-trigger open');
    await click(theme);
    expect(language.className).toBe('nero-select-trigger');
    expect($$('.nero-select-menu')).toHaveLength(1);
    const options = within($('.nero-select-menu')).getAllByRole('option');
    expect(options.map((option) => [option.textContent, option.className])).toEqual([
      ['Тёмная', 'active'],
      ['Системная', ''],
    ]);
    await click(theme);
    expect($('.nero-select-menu')).toBeNull();
    await click(theme);
    await click(within($('.nero-select-menu')).getByText('Системная'));
    expect($('.nero-select-menu')).toBeNull();
    expect(theme.textContent).toBe('Системная');
    expect(localStorage.getItem('nerolan_theme')).toBeNull(); // the frame's setter stores it, not the page
    await click(language);
    await click(within($('.nero-select-menu')).getByText('English'));
    expect($('.settings-premium-heading h1').textContent).toBe('Settings');
  });

  it.each([
    [{ killSwitchActive: true, killSwitchWanted: true }, 'Windows Firewall · защита активна'],
    [{ killSwitchWanted: true }, 'Включён · ожидает VPN-подключения'],
    [{}, 'Блокировать интернет при разрыве VPN'],
  ])('reads the kill-switch line for %o as %j', async (props, line) => {
    await show(props);
    expect(toggleOf('Kill Switch').closest('.settings-premium-row').querySelector('.settings-row-copy span').textContent).toBe(line);
  });

  it('passes the operations on and holds busy controls', async () => {
    const ops = {
      toggleWindowsAutostart: vi.fn(),
      toggleKillSwitch: vi.fn(),
      setAutoConnect: vi.fn(),
      emergencyKillSwitchReset: vi.fn(),
      onLogout: vi.fn(() => new Promise(() => {})),
    };
    await show({ ...ops, autoConnect: true });
    await click(toggleOf('Запускать Nerolan при старте системы'));
    await click(toggleOf('Kill Switch'));
    await click(toggleOf('Автоматическое подключение'));
    await click(screen.getByRole('button', { name: /Снять блокировку/ }));
    await click($('.settings-logout-row'));
    expect(ops.setAutoConnect).toHaveBeenCalledWith(false);
    for (const fn of Object.values(ops)) expect(fn).toHaveBeenCalledTimes(1);

    await show({ ...ops, killSwitchBusy: true, autostartBusy: true });
    const busy = $$('.settings-premium-page')[1];
    expect(within(busy).getAllByRole('button', { name: 'Kill Switch' })[0].disabled).toBe(true);
    expect(within(busy).getByRole('button', { name: 'Запускать Nerolan при старте системы' }).disabled).toBe(true);
    // A reset pressed while another kill-switch operation runs waits its turn: never refused.
    expect(within(busy).getByRole('button', { name: /Снять блокировку/ }).disabled).toBe(false);

    await show({ ...ops, resetBusy: true });
    const resetting = within($$('.settings-premium-page')[2]).getByRole('button', { name: /Снимаем блокировку/ });
    expect(resetting.disabled).toBe(true);
    expect(resetting).toHaveAttribute('aria-busy', 'true');
  });

  it('offers the delete button only while a link is saved, and shows the import error', async () => {
    const forgetSubscription = vi.fn();
    const view = await show({ subscriptionSaved: false, error: '' });
    expect($('.settings-small-button.danger')).toBeNull();
    expect($('.settings-inline-error')).toBeNull();
    view.unmount();
    await show({ subscriptionSaved: true, forgetSubscription, error: 'HTTP 403' });
    expect($('.settings-subscription-head .saved').textContent).toBe('Сохранена');
    await click(screen.getByRole('button', { name: 'Удалить подписку' }));
    expect(forgetSubscription).toHaveBeenCalledTimes(1);
    expect($('.settings-inline-error').textContent).toBe('HTTP 403');
  });

  it('shows "..." until the version answers, and 0.5.2 when the query fails', async () => {
    const held = deferred();
    bridge.answer('app.version', held);
    const view = render(<Page />);
    await act(async () => {});
    expect($('.settings-info-row b').textContent).toBe('...');
    expect($('.settings-update-state').textContent).toBe('...');
    await act(async () => held.resolve('0.7.1'));
    expect($('.settings-info-row b').textContent).toBe('0.7.1');
    view.unmount();
    bridge.answer('app.version', fail('no version'));
    await show();
    expect($('.settings-info-row b').textContent).toBe('0.5.2');
    expect($('.settings-update-state').textContent).toBe('0.5.2');
  });

  it('opens the folders and the site through the shell', async () => {
    bridge.answer('path.app_data_dir', '/data/com.nerolan.desktop').answer('path.app_config_dir', '/config/com.nerolan.desktop');
    await show();
    const [data, config] = screen.getAllByRole('button', { name: 'Открыть' });
    await click(data);
    await click(config);
    await click(screen.getByTitle('Открыть сайт Nerolan'));
    expect(bridge.callsOf('opener.open_path')).toEqual([{ path: '/data/com.nerolan.desktop' }, { path: '/config/com.nerolan.desktop' }]);
    expect(bridge.callsOf('opener.open_url')).toEqual([{ url: 'https://svc.test' }]);
    expect(errors).not.toHaveBeenCalled();
  });

  it.each([
    ['the data folder path', 'path.app_data_dir', 0, 'Не удалось открыть папку данных Nerolan:'],
    ['opening the config folder', 'opener.open_path', 1, 'Не удалось открыть папку конфигураций Nerolan:'],
  ])('writes a failure of %s to the console only', async (_name, cmd, button, text) => {
    bridge.answer(cmd, fail('denied'));
    await show();
    await click(screen.getAllByRole('button', { name: 'Открыть' })[button]);
    await act(async () => {});
    expect(errors).toHaveBeenCalledWith(text, 'denied');
  });

  it('writes a failure to open the site to the console', async () => {
    bridge.answer('opener.open_url', fail('no browser'));
    await show();
    await click(screen.getByTitle('Открыть сайт Nerolan'));
    await act(async () => {});
    expect(errors).toHaveBeenCalledWith('Не удалось открыть сайт Nerolan:', 'no browser');
  });
});

describe('the update row', () => {
  const state = () => $('.settings-update-state').textContent;
  const rowButton = () => $('.settings-update-row button');

  it('holds the check button while checking, then reads the latest version', async () => {
    let answer;
    updater.checkForUpdate.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await show();
    await click(rowButton());
    expect(state()).toBe('Проверяем...');
    expect(rowButton().textContent).toBe('Проверяем...');
    expect(rowButton().disabled).toBe(true);
    expect(rowButton().querySelector('svg').getAttribute('class')).toContain('spin');
    await act(async () => answer(null));
    expect(state()).toBe('У вас последняя версия');
    expect(rowButton().textContent).toBe('Проверить обновления');
    expect(rowButton().disabled).toBe(false);
  });

  it('does nothing on a second press while checking, downloading or installing', async () => {
    let answer;
    updater.checkForUpdate.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    let events;
    updater.downloadAndInstall.mockImplementation((_update, onEvent) => {
      events = onEvent;
      return new Promise(() => {});
    });
    const { result } = renderHook(() => useUpdateRow());
    await act(async () => {
      result.current.check();
      result.current.check();
      result.current.install();
    });
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(1);
    await act(async () => answer({ rid: 9, version: '0.6.0' }));
    await act(async () => {
      result.current.install();
      result.current.install();
    });
    expect(result.current.row.state).toBe('downloading');
    await act(async () => result.current.check());
    await act(async () => events({ event: 'Finished' }));
    expect(result.current.row.state).toBe('installing');
    await act(async () => {
      result.current.check();
      result.current.install();
    });
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(1);
    expect(updater.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it('checks instead when an install is asked for without a record', async () => {
    updater.checkForUpdate.mockResolvedValue(null);
    const { result } = renderHook(() => useUpdateRow());
    await act(async () => result.current.install());
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(1);
    expect(updater.downloadAndInstall).not.toHaveBeenCalled();
    expect(result.current.row.state).toBe('latest');
  });

  it('offers a found update, shows the overlay while it downloads and installs, and restarts', async () => {
    updater.checkForUpdate.mockResolvedValue({ rid: 3, version: '0.6.0', body: null });
    let events;
    let finish;
    updater.downloadAndInstall.mockImplementation((_update, onEvent) => {
      events = onEvent;
      return new Promise((resolve) => (finish = resolve));
    });
    await show({ language: 'en' });
    await click(rowButton());
    expect(state()).toBe('0.6.0');
    expect(rowButton().className).toBe('settings-update-button install');
    expect(rowButton().textContent).toBe('Download and install');
    await click(rowButton());
    expect($('.nero-update-modal h2').textContent).toBe('Downloading update');
    expect($('.nero-update-modal p').textContent).toBe('0.5.3 → 0.6.0');
    await act(async () => {
      events({ event: 'Started', data: {} });
      events({ event: 'Progress', data: { chunkLength: 5000 } });
    });
    // No length: the percent stays at 0 until the end.
    expect(state()).toBe('0%');
    expect($('.nero-update-progress-meta').textContent).toBe('0%Nerolan');
    expect(rowButton().disabled).toBe(true);
    await act(async () => events({ event: 'Finished' }));
    expect(state()).toBe('Installing update');
    expect($('.nero-update-modal p').textContent).toBe('The app will restart automatically');
    expect($('.nero-update-progress-fill').style.width).toBe('100%');
    expect($('.nero-update-progress-meta').textContent).toBe('Installing updateNerolan');
    await click(rowButton());
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(bridge.callsOf('process.restart')).toHaveLength(1);
  });

  it('reads a failed install as a failed check, shows the message and offers a new check', async () => {
    updater.checkForUpdate.mockResolvedValueOnce({ rid: 4, version: '0.6.0' }).mockResolvedValueOnce(null);
    updater.downloadAndInstall.mockRejectedValue('download: connection reset');
    await show();
    await click(rowButton());
    await click(rowButton());
    expect(errors).toHaveBeenCalledWith('NEROLAN UPDATE INSTALL ERROR:', 'download: connection reset');
    expect(state()).toBe('Не удалось проверить обновления');
    expect($('.settings-update-error').textContent).toBe('download: connection reset');
    expect($('.nero-update-overlay')).toBeNull();
    expect(rowButton().className).toBe('settings-update-button');
    expect(rowButton().textContent).toBe('Проверить обновления');
    await click(rowButton());
    expect(updater.checkForUpdate).toHaveBeenCalledTimes(2);
    expect(state()).toBe('У вас последняя версия');
    expect($('.settings-update-error')).toBeNull();
    // The record of the failed install is handed back when the new check drops it.
    expect(updater.releaseUpdate).toHaveBeenCalledWith({ rid: 4, version: '0.6.0' });
  });

  it('shows a failed check with its message', async () => {
    updater.checkForUpdate.mockRejectedValue(new Error('manifest: HTTP 500'));
    await show({ language: 'en' });
    await click(rowButton());
    expect(errors).toHaveBeenCalledWith('NEROLAN UPDATE CHECK ERROR:', expect.any(Error));
    expect(state()).toBe('Update check failed');
    expect($('.settings-update-error').textContent).toBe('manifest: HTTP 500');
  });

  it('starts over at each visit of the page', async () => {
    updater.checkForUpdate.mockResolvedValue(null);
    const first = await show();
    await click(rowButton());
    expect(state()).toBe('У вас последняя версия');
    first.unmount();
    await show();
    expect(state()).toBe('0.5.3');
  });
});
