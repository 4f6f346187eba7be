import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useTheme } from './useTheme.js';

afterEach(cleanup);
beforeEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.theme;
  document.documentElement.style.colorScheme = '';
});

const root = document.documentElement;

describe('theme', () => {
  it.each([
    [null, 'dark'],
    ['system', 'system'],
    ['light', 'dark'],
  ])('stored %j starts as %s and the interface is dark', (stored, mode) => {
    if (stored !== null) localStorage.setItem('nerolan_theme', stored);
    const { result } = renderHook(() => useTheme());
    expect(result.current.themeMode).toBe(mode);
    expect([root.dataset.theme, root.dataset.themeMode, root.style.colorScheme]).toEqual(['dark', mode, 'dark']);
  });

  it('choosing "system" keeps the dark look and stores the choice', () => {
    const { result } = renderHook(() => useTheme());
    act(() => result.current.setThemeMode('system'));
    expect([root.dataset.theme, root.dataset.themeMode, root.style.colorScheme]).toEqual(['dark', 'system', 'dark']);
    expect(localStorage.getItem('nerolan_theme')).toBe('system');
    act(() => result.current.setThemeMode('anything'));
    expect(localStorage.getItem('nerolan_theme')).toBe('dark');
  });
});
