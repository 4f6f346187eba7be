import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSessionTimer } from './useSessionTimer.js';
import { usePublicIp } from '../connection/usePublicIp.js';

afterEach(cleanup);

const TOTAL_SESSION_KEY = 'nerolan_total_session_seconds';

describe('useSessionTimer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it('counts seconds while connected, restarts the session at each connect and keeps the lifetime total', async () => {
    localStorage.setItem(TOTAL_SESSION_KEY, '100');
    const { result, rerender } = renderHook(({ connected }) => useSessionTimer(connected), { initialProps: { connected: false } });
    await act(async () => vi.advanceTimersByTime(5000));
    expect(result.current).toEqual({ sessionSeconds: 0, totalSessionSeconds: 100 });
    rerender({ connected: true });
    await act(async () => vi.advanceTimersByTime(3000));
    expect(result.current).toEqual({ sessionSeconds: 3, totalSessionSeconds: 103 });
    rerender({ connected: false });
    expect(result.current.sessionSeconds).toBe(0);
    rerender({ connected: true });
    await act(async () => vi.advanceTimersByTime(2000));
    expect(result.current).toEqual({ sessionSeconds: 2, totalSessionSeconds: 105 });
    expect(localStorage.getItem(TOTAL_SESSION_KEY)).toBe('105');
  });

  it('rests while the page is hidden and adds the hidden seconds when it shows', async () => {
    localStorage.setItem(TOTAL_SESSION_KEY, '10');
    const { result, rerender } = renderHook(({ visible }) => useSessionTimer(true, { visible, clock: () => Date.now() }), {
      initialProps: { visible: true },
    });
    await act(async () => vi.advanceTimersByTime(2000));
    rerender({ visible: false });
    await act(async () => vi.advanceTimersByTime(60_500));
    expect(result.current).toEqual({ sessionSeconds: 2, totalSessionSeconds: 12 });
    rerender({ visible: true });
    expect(result.current).toEqual({ sessionSeconds: 62, totalSessionSeconds: 72 });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(result.current).toEqual({ sessionSeconds: 63, totalSessionSeconds: 73 });
    expect(localStorage.getItem(TOTAL_SESSION_KEY)).toBe('73');
  });

  it.each([['abc'], [''], ['-4']])('reads a stored total of %j as 0', (stored) => {
    localStorage.setItem(TOTAL_SESSION_KEY, stored);
    const { result } = renderHook(() => useSessionTimer(false));
    expect(result.current.totalSessionSeconds).toBe(0);
  });
});

describe('usePublicIp', () => {
  it('shows the trimmed address, asked once', async () => {
    const ask = vi.fn(async () => ' 198.51.100.7\n');
    const { result, rerender } = renderHook(() => usePublicIp(ask));
    expect(result.current.publicIp).toBe('...');
    await waitFor(() => expect(result.current.publicIp).toBe('198.51.100.7'));
    rerender();
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it('is asked again each time a tunnel goes down, and not while one comes up or runs', async () => {
    const answers = ['198.51.100.7', '203.0.113.9', '198.51.100.8'];
    const ask = vi.fn(async () => answers.shift());
    const { result, rerender } = renderHook(({ up }) => usePublicIp(ask, { up }), { initialProps: { up: true } });
    await waitFor(() => expect(result.current.publicIp).toBe('198.51.100.7'));
    rerender({ up: false });
    await waitFor(() => expect(result.current.publicIp).toBe('203.0.113.9'));
    rerender({ up: true });
    rerender({ up: true });
    expect(ask).toHaveBeenCalledTimes(2);
    rerender({ up: false });
    await waitFor(() => expect(result.current.publicIp).toBe('198.51.100.8'));
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it('shows "Unavailable" when the lookup fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => usePublicIp(async () => Promise.reject('HTTP request failed')));
    await waitFor(() => expect(result.current.publicIp).toBe('Unavailable'));
    expect(errors).toHaveBeenCalledWith('PUBLIC IP ERROR:', 'HTTP request failed');
    errors.mockRestore();
  });
});
