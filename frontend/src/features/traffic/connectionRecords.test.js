import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useConnectionCounter } from './useConnectionCounter.js';
import { useConnectionHistory } from './useConnectionHistory.js';

const berlin = { name: 'Berlin 1', country: 'Germany', city: 'Berlin 1' };
const paris = { name: 'Paris', country: 'France', city: 'Paris' };

function track(initial) {
  let clock = Date.UTC(2026, 0, 2, 3, 4, 5, 6);
  const now = () => clock;
  const hook = renderHook(({ connected, selected }) => ({
    total: useConnectionCounter(connected),
    history: useConnectionHistory(connected, selected, now),
  }), { initialProps: initial });
  return {
    ...hook,
    step(props, seconds = 0) {
      clock += seconds * 1000;
      hook.rerender(props);
    },
  };
}

describe('connection counter and history', () => {
  it('connect, switch (connecting in between), disconnect: two connections, two entries, the older closed', () => {
    window.localStorage.setItem('nerolan_total_connections', '5');
    const run = track({ connected: false, selected: berlin });
    run.step({ connected: true, selected: berlin });
    run.step({ connected: false, selected: paris }, 12.9);
    run.step({ connected: true, selected: paris }, 2);
    run.step({ connected: false, selected: paris }, 30);
    expect(run.result.current.total).toBe(7);
    expect(window.localStorage.getItem('nerolan_total_connections')).toBe('7');
    expect(run.result.current.history).toEqual([
      { id: String(Date.UTC(2026, 0, 2, 3, 4, 19, 906)), country: 'France', server: 'Paris', city: 'Paris', connectedAt: '2026-01-02T03:04:19.906Z', durationSeconds: 30 },
      { id: String(Date.UTC(2026, 0, 2, 3, 4, 5, 6)), country: 'Germany', server: 'Berlin 1', city: 'Berlin 1', connectedAt: '2026-01-02T03:04:05.006Z', durationSeconds: 12 },
    ]);
    expect(JSON.parse(window.localStorage.getItem('nerolan_connection_history'))).toEqual(run.result.current.history);
  });

  it('a server selected while connected starts no new entry; a connection without a server waits for one', () => {
    const run = track({ connected: true, selected: null });
    expect(run.result.current.history).toEqual([]);
    expect(run.result.current.total).toBe(1);
    run.step({ connected: true, selected: { name: '', country: '', city: '' } }, 1);
    run.step({ connected: true, selected: paris }, 1);
    expect(run.result.current.history).toHaveLength(1);
    expect(run.result.current.history[0]).toMatchObject({ server: 'Неизвестный сервер', country: '', city: '' });
  });

  it('eleven connections keep the newest ten', () => {
    const run = track({ connected: false, selected: berlin });
    for (let i = 0; i < 11; i++) {
      run.step({ connected: true, selected: { ...berlin, name: `S${i}` } }, 1);
      run.step({ connected: false, selected: berlin }, 1);
    }
    expect(run.result.current.history.map((record) => record.server)).toEqual(
      ['S10', 'S9', 'S8', 'S7', 'S6', 'S5', 'S4', 'S3', 'S2', 'S1'],
    );
  });
});
