import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Providers } from '../../test/providers.jsx';
import SessionTimeProvider from './SessionTimeProvider.jsx';
import { useTraffic, useTrafficFigures } from './useTraffic.js';

afterEach(cleanup);

describe('SessionTimeProvider', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  // Counts the draws of a view that shows the seconds, one that shows only the figures, and
  // one that reads neither, all made once by the caller.
  function renderCounted(connected) {
    const draws = { seconds: 0, figures: 0, plain: 0 };
    function Seconds() {
      draws.seconds += 1;
      const { sessionSeconds, downloadedBytes } = useTraffic();
      return <span data-testid="seconds">{`${sessionSeconds} ${downloadedBytes}`}</span>;
    }
    function Figures() {
      draws.figures += 1;
      const { downloadedBytes } = useTrafficFigures();
      return <span data-testid="figures">{downloadedBytes}</span>;
    }
    function Plain() {
      draws.plain += 1;
      return null;
    }
    const children = (
      <>
        <Seconds />
        <Figures />
        <Plain />
      </>
    );
    const view = (on) => (
      <Providers traffic={{ downloadedBytes: 7 }}>
        <SessionTimeProvider connected={on}>{children}</SessionTimeProvider>
      </Providers>
    );
    const rendered = render(view(connected));
    return { draws, rerender: (on) => rendered.rerender(view(on)) };
  }

  it('while connected, each second draws again only what shows the seconds', async () => {
    const { draws } = renderCounted(true);
    const first = { ...draws };
    for (let second = 0; second < 3; second += 1) await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('seconds').textContent).toBe('3 7'); // the seconds beside the figures
    expect(draws.seconds - first.seconds).toBe(3);
    expect(draws.figures).toBe(first.figures);
    expect(draws.plain).toBe(first.plain);
    expect(screen.getByTestId('figures').textContent).toBe('7');
  });

  it('counts nothing while disconnected and starts again from zero at a connect', async () => {
    const { draws, rerender } = renderCounted(false);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId('seconds').textContent).toBe('0 7');
    const before = draws.seconds;
    rerender(true);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByTestId('seconds').textContent).toBe('2 7');
    expect(draws.seconds).toBeGreaterThan(before);
  });
});
