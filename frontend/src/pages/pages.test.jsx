import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import HomePage from './home/HomePage.jsx';
import SecurityPage from './security/SecurityPage.jsx';
import LoginPage from '../features/account/LoginPage.jsx';
import { Providers } from '../test/providers.jsx';

afterEach(cleanup);

describe('HomePage', () => {
  it('shows the busy look while busy and hands every press, busy or not, to the connection with the selected server', async () => {
    const selected = { id: 'x', name: 'Stockholm', country: 'Sweden' };
    const press = vi.fn();
    const home = (connection) => (
      <Providers connection={{ press, selected, shownServer: selected, ...connection }} traffic={{ downloadedBytes: 2048 }}>
        <HomePage />
      </Providers>
    );
    const view = render(home({}));
    const button = () => view.container.querySelector('.connect-button');
    expect(button().textContent).toBe('ПОДКЛЮЧИТЬСЯ');
    expect(button()).toHaveAttribute('aria-busy', 'false');
    view.rerender(home({ busy: true }));
    expect(button().textContent).toBe('ПОДКЛЮЧЕНИЕ...');
    expect(button()).toHaveAttribute('aria-busy', 'true');
    expect(view.container.querySelector('.power-circle.is-connecting .connect-loader')).not.toBeNull();
    await act(async () => fireEvent.click(button()));
    await act(async () => fireEvent.click(button()));
    expect(press.mock.calls).toEqual([[selected], [selected]]);
    expect(view.container.querySelector('.speed-card.download').textContent).toBe('↓Загрузка0.00 Mbps2.0 KB');
    expect(view.container.querySelector('.traffic-idle-line')).not.toBeNull();
  });

  it('without a server shows none, offline', () => {
    const { container } = render(<HomePage />);
    expect(container.querySelector('.selected-server-copy').textContent).toBe('ТЕКУЩИЙ МАРШРУТСервер не выбранOFFLINE');
  });

  it('carries the connected look and the connected server', () => {
    const route = { id: 'x', name: 'Stockholm', country: 'Sweden' };
    const { container } = render(
      <Providers
        language="en"
        connection={{ phase: 'connected', up: true, protected: true, shownServer: route, killSwitchWanted: true, killSwitchBusy: true }}
        pings={{ serverPings: { x: 42 } }}
        traffic={{ trafficHistory: [0, 3] }}
      >
        <HomePage />
      </Providers>,
    );
    expect(container.querySelector('.connect-button.connected').textContent).toBe('CONNECTED');
    expect(container.querySelectorAll('.status-card.connected, .connect-halo.connected, .selected-server-card.is-connected')).toHaveLength(3);
    expect(container.querySelector('.selected-ping').textContent).toBe('⚡42ms');
    expect(container.querySelector('.selected-online').textContent).toBe('ONLINE');
    expect(container.querySelector('.selected-flag-wrap svg').dataset.flag).toBe('sweden');
    const killSwitch = container.querySelector('.toggle-card');
    expect(killSwitch.className).toBe('toggle-card enabled busy');
    expect(killSwitch.disabled).toBe(true);
    expect(container.querySelectorAll('.traffic-line-path')).toHaveLength(2);
    expect(container.querySelector('.traffic-idle-line')).toBeNull();
  });
});

describe('SecurityPage', () => {
  it.each([
    ['...', '...'],
    ['  ', '—'],
    ['Unavailable', 'Unavailable'],
    [' 203.0.113.9\n', '203.0.113.9'],
  ])('shows the public address %j as %j', (publicIp, shown) => {
    const { container } = render(
      <Providers outsideAddress={publicIp}>
        <SecurityPage />
      </Providers>,
    );
    expect(container.querySelector('.security-info-item b').textContent).toBe(shown);
  });

  it('shows the level and state words, disables a busy switch and never the restore button', () => {
    const reset = vi.fn();
    const toggle = vi.fn();
    const connection = {
      phase: 'connected',
      killSwitchActive: true,
      killSwitchWanted: true,
      killSwitchBusy: true,
      toggleKillSwitch: toggle,
      emergencyKillSwitchReset: reset,
    };
    const { container } = render(
      <Providers language="en" connection={connection}>
        <SecurityPage />
      </Providers>,
    );
    expect(container.querySelector('.security-hero-level h2').textContent).toBe('MAXIMUM');
    expect(container.querySelectorAll('.security-hero-checks li.active')).toHaveLength(4);
    const [killSwitch, autostart] = container.querySelectorAll('.security-switch');
    expect(killSwitch.disabled).toBe(true);
    expect(autostart.getAttribute('aria-label')).toBe('Автоподключение');
    fireEvent.click(killSwitch);
    expect(toggle).not.toHaveBeenCalled();
    expect(container.querySelector('.security-control-state strong').textContent).toBe('Active');
    expect(container.querySelectorAll('.security-mini-status')[1].className).toBe('security-mini-status active');
    expect(container.querySelectorAll('.security-mini-status')[1].textContent).toBe('Ready');
    const restore = screen.getByText('RESTORE NETWORK');
    expect(restore.disabled).toBe(false);
    fireEvent.click(restore);
    fireEvent.click(restore);
    expect(reset).toHaveBeenCalledTimes(2);
  });

  it('names the server shown and its city, as text', () => {
    const { container } = render(
      <Providers connection={{ shownServer: { name: '<i>Oslo</i>', city: 'Oslo' } }}>
        <SecurityPage />
      </Providers>,
    );
    const row = container.querySelectorAll('.security-info-item')[1];
    expect(row.querySelector('b').textContent).toBe('<i>Oslo</i>');
    expect(row.querySelector('small').textContent).toBe('Oslo');
    expect(row.querySelector('i')).toBeNull();
  });
});

describe('LoginPage', () => {
  it('sends the login trimmed and the password untouched, and not for a blank login', async () => {
    const onLogin = vi.fn(async () => true);
    const { container } = render(<LoginPage onLogin={onLogin} error="Неверный логин или пароль." />);
    const [login, password] = container.querySelectorAll('input[type=text], input[type=password]');
    const submit = container.querySelector('.auth-primary');
    fireEvent.change(login, { target: { value: '   ' } });
    fireEvent.change(password, { target: { value: ' secret ' } });
    expect(submit.disabled).toBe(true);
    await act(async () => fireEvent.submit(container.querySelector('form')));
    expect(onLogin).not.toHaveBeenCalled();
    fireEvent.change(login, { target: { value: '  alice ' } });
    expect(submit.disabled).toBe(false);
    await act(async () => fireEvent.submit(container.querySelector('form')));
    expect(onLogin).toHaveBeenCalledWith('alice', ' secret ');
    expect(container.querySelector('.auth-error').textContent).toBe('Неверный логин или пароль.');
    expect(container.querySelector('.auth-stay input').checked).toBe(true);
  });

  it('disables the form while busy and shows no message without an error', () => {
    const { container } = render(
      <Providers language="en">
        <LoginPage busy />
      </Providers>,
    );
    expect([...container.querySelectorAll('input')].every((input) => input.disabled)).toBe(true);
    expect(container.querySelector('.auth-primary').textContent).toBe('Signing in...');
    expect(container.querySelector('.auth-error')).toBeNull();
  });
});
