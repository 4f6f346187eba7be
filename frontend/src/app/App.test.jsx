import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';

async function renderApp() {
  const bridge = installFakeBridge();
  const view = render(<App />);
  await act(async () => {});
  return { bridge, view };
}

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
});
