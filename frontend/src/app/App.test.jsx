import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

// The main layout shows once the stored token is verified by the (fake) account service.
async function renderApp({ token = 'stored-token' } = {}) {
  const bridge = installFakeBridge().answer('account.get_token', token).answer('app.service_url', 'https://svc.test');
  const fetch = vi.fn(async () => new Response('{"username":"alice"}', { status: 200 }));
  vi.stubGlobal('fetch', fetch);
  const view = render(<App />);
  await act(async () => {});
  if (token) await waitFor(() => expect(view.container.querySelector('.app')).not.toBeNull());
  return { bridge, view, fetch };
}

afterEach(() => vi.unstubAllGlobals());

describe('account views', () => {
  it('shows the sign-in page without a request when no token is stored', async () => {
    const { view, fetch } = await renderApp({ token: null });
    await waitFor(() => expect(view.container.querySelector('.auth-shell .auth-page')).not.toBeNull());
    expect(view.container.querySelector('.auth-shell .app-titlebar')).not.toBeNull();
    expect(view.container.querySelector('.app')).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('verifies a stored token with the service and shows the main layout', async () => {
    const { fetch } = await renderApp();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][0]).toBe('https://svc.test/api/desktop/me');
    expect(fetch.mock.calls[0][1].headers).toEqual({ Authorization: 'Bearer stored-token' });
  });
});

describe('frame', () => {
  it('first start with empty storage: Russian, dark, home page with the server panel', async () => {
    const { view } = await renderApp();
    const root = view.container.querySelector('.app');
    expect(root).not.toHaveClass('security-layout');
    expect(view.container.querySelector('.app-titlebar .window-controls').children).toHaveLength(3);
    const nav = view.container.querySelector('.main-nav');
    expect(within(nav).getAllByRole('button').map((button) => button.textContent)).toEqual([
      'Главная',
      'Безопасность',
      'Статистика',
      'Настройки',
    ]);
    expect(within(nav).getByText('Главная').closest('button')).toHaveClass('active');
    expect(view.container.querySelector('.right-panel')).not.toBeNull();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.documentElement.dataset.themeMode).toBe('dark');
    expect(screen.getByText('Защита выключена')).toBeInTheDocument();
  });

  it.each([
    ['Безопасность', '.security-page'],
    ['Статистика', '.statistics-page'],
    ['Настройки', '.settings-premium-page'],
  ])('the page %s has two columns and no server panel', async (label, pageClass) => {
    const { view } = await renderApp();
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(view.container.querySelector('.app')).toHaveClass('security-layout');
    expect(view.container.querySelector(pageClass)).not.toBeNull();
    expect(view.container.querySelector('.right-panel')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Главная' }));
    expect(view.container.querySelector('.right-panel')).not.toBeNull();
  });

  it('the plan card opens the settings and the protection card the security page', async () => {
    const { view } = await renderApp();
    fireEvent.click(screen.getByRole('button', { name: /Управление планом/ }));
    expect(view.container.querySelector('.settings-premium-page')).not.toBeNull();
    fireEvent.click(view.container.querySelector('.protect-card'));
    expect(view.container.querySelector('.security-page')).not.toBeNull();
  });

  it('a stored English language shows English labels', async () => {
    window.localStorage.setItem('nerolan_language', 'en');
    await renderApp();
    expect(screen.getByRole('button', { name: 'Statistics' })).toBeInTheDocument();
    expect(screen.getByText('Internet unprotected')).toBeInTheDocument();
  });

  it('a language chosen on the settings page reaches the sidebar, the page and the server panel at once, and is stored', async () => {
    const { view } = await renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Настройки' }));
    fireEvent.click(view.container.querySelectorAll('.nero-select-trigger')[0]);
    fireEvent.click(screen.getByRole('option', { name: 'English' }));
    expect(view.container.querySelector('.settings-premium-heading h1').textContent).toBe('Settings');
    expect(screen.getByText('Internet unprotected')).toBeInTheDocument();
    expect(window.localStorage.getItem('nerolan_language')).toBe('en');
    fireEvent.click(screen.getByRole('button', { name: 'Home' }));
    expect(view.container.querySelector('.connect-button').textContent).toBe('CONNECT');
    expect(view.container.querySelector('.right-panel input').placeholder).toBe('Search country');
  });
});
