import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { usePageVisible } from './usePageVisible.js';

afterEach(cleanup);

function setVisibility(state) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('usePageVisible', () => {
  afterEach(() => delete document.visibilityState);

  it('follows the page visibility and marks the root element while hidden', () => {
    const { result } = renderHook(() => usePageVisible());
    expect(result.current).toBe(true);
    expect(document.documentElement.classList.contains('page-hidden')).toBe(false);
    act(() => setVisibility('hidden'));
    expect(result.current).toBe(false);
    expect(document.documentElement.classList.contains('page-hidden')).toBe(true);
    act(() => setVisibility('visible'));
    expect(result.current).toBe(true);
    expect(document.documentElement.classList.contains('page-hidden')).toBe(false);
  });
});
