import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AMBIENT_MOTION_MS, useAmbientMotion } from './useAmbientMotion.js';

const resting = () => document.documentElement.classList.contains('motion-resting');
const advance = (ms) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ambient motion', () => {
  it('plays from the start and rests once the window has been left alone for the rest time', () => {
    renderHook(() => useAmbientMotion('home'));
    expect(resting()).toBe(false);
    advance(AMBIENT_MOTION_MS - 1);
    expect(resting()).toBe(false);
    advance(1);
    expect(resting()).toBe(true);
  });

  it.each([
    ['a pointer move', () => document.dispatchEvent(new Event('pointermove'))],
    ['a key', () => document.dispatchEvent(new Event('keydown'))],
    ['the wheel', () => document.dispatchEvent(new Event('wheel'))],
    ['the window focused', () => window.dispatchEvent(new Event('focus'))],
    ['the window shown', () => document.dispatchEvent(new Event('visibilitychange'))],
  ])('%s wakes the resting motion, and one while playing keeps it playing its whole time again', (_, sign) => {
    renderHook(() => useAmbientMotion('home'));
    advance(AMBIENT_MOTION_MS);
    expect(resting()).toBe(true);
    act(sign);
    expect(resting()).toBe(false);
    advance(AMBIENT_MOTION_MS / 2);
    act(sign);
    advance(AMBIENT_MOTION_MS - 1);
    expect(resting()).toBe(false);
    advance(1);
    expect(resting()).toBe(true);
  });

  it('wakes on a change of state (a connect, another page) and not on a render without one', () => {
    const { rerender } = renderHook(({ key }) => useAmbientMotion(key), { initialProps: { key: 'disconnected' } });
    advance(AMBIENT_MOTION_MS);
    rerender({ key: 'disconnected' });
    expect(resting()).toBe(true);
    rerender({ key: 'connecting' });
    expect(resting()).toBe(false);
    advance(AMBIENT_MOTION_MS);
    expect(resting()).toBe(true);
  });

  it('leaves the root element unmarked and listens no more once gone', () => {
    const { unmount } = renderHook(() => useAmbientMotion('home'));
    advance(AMBIENT_MOTION_MS);
    unmount();
    expect(resting()).toBe(false);
    document.dispatchEvent(new Event('pointermove'));
    advance(AMBIENT_MOTION_MS);
    expect(resting()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
