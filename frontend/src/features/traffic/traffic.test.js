import { describe, expect, it } from 'vitest';
import { addDaily, freshTraffic, localDateKey, sampleOf, takeSample } from './traffic.js';

const at = (seq, ms, rx, tx, adapter = 'nerolan-tun') => ({ rx, tx, adapter, at: ms, seq });

// Feeds samples in order and answers what each one measured (undefined when dropped).
function run(connected, samples) {
  let state = freshTraffic(connected);
  const measured = samples.map((sample) => {
    const taken = takeSample(state, sample);
    if (taken === null) return undefined;
    state = taken.state;
    return taken.measured;
  });
  return { state, measured };
}

describe('takeSample', () => {
  it('measures nothing on the first answer of a connection, then decimal megabits over the interval', () => {
    const { state, measured } = run(true, [at(1, 0, 1000, 2000), at(2, 1500, 1000 + 1_875_000, 2000 + 375_000)]);
    expect(measured[0]).toBeNull();
    expect(measured[1]).toEqual({ downloadMbps: 10, uploadMbps: 2, received: 1_875_000, sent: 375_000 });
    expect([state.downloadedBytes, state.uploadedBytes]).toEqual([1_875_000, 375_000]);
  });

  it('measures answers 20 ms apart over 0.1 s', () => {
    const { measured } = run(true, [at(1, 0, 0, 0), at(2, 20, 12_500, 0)]);
    expect(measured[1].downloadMbps).toBe(1);
  });

  // After 1 000 000 / 100 and 5 000 000 / 500 comes the jump, then 1000 and 10 more bytes.
  it.each([
    ['the received counter goes down: the sent growth still counts', at(3, 3000, 4_000_000, 600), 0, 100],
    ['the sent counter goes down: the received growth still counts', at(3, 3000, 5_000_100, 10), 100, 0],
    ['another adapter answers: nothing counts', at(3, 3000, 9_000_000, 900, 'eth0'), 0, 0],
  ])('when %s, and the next interval is measured from the new reference', (_case, jump, received, sent) => {
    const { state, measured } = run(true, [at(1, 0, 1_000_000, 100), at(2, 1500, 5_000_000, 500), jump,
      { ...jump, seq: 4, at: 4500, rx: jump.rx + 1000, tx: jump.tx + 10 }]);
    expect(measured[2]).toEqual({ downloadMbps: (received * 8) / 1.5 / 1e6, uploadMbps: (sent * 8) / 1.5 / 1e6, received, sent });
    expect(measured[3].received).toBe(1000);
    expect(measured[3].sent).toBe(10);
    // The bytes of the connection are those counted: never a negative or absurd jump.
    expect(state.downloadedBytes).toBe(4_000_000 + received + 1000);
    expect(state.uploadedBytes).toBe(400 + sent + 10);
  });

  it('received down by 500 000 while sent grows by 600 000 counts the 600 000', () => {
    const { measured } = run(true, [at(1, 0, 2_000_000, 1_000_000), at(2, 1500, 1_500_000, 1_600_000)]);
    expect(measured[1]).toMatchObject({ received: 0, sent: 600_000, downloadMbps: 0 });
    expect(measured[1].uploadMbps).toBeCloseTo(3.2);
  });

  it('drops an answer older than one already taken', () => {
    const { state, measured } = run(true, [at(1, 0, 0, 0), at(3, 1500, 3000, 0), at(2, 1600, 1000, 0)]);
    expect(measured[2]).toBeUndefined();
    expect(state.last.rx).toBe(3000);
  });

  it('only moves the last sample while not connected', () => {
    const { state, measured } = run(false, [at(1, 0, 0, 0), at(2, 1500, 1_000_000, 1_000_000)]);
    expect(measured).toEqual([null, null]);
    expect(state.last.rx).toBe(1_000_000);
    expect(state.downloadedBytes).toBe(0);
  });
});

describe('sampleOf', () => {
  it.each([
    [{ receivedBytes: 5, sentBytes: 6, adapter: 'eth0' }, { rx: 5, tx: 6, adapter: 'eth0', at: 1, seq: 2 }],
    [{ receivedBytes: 5, sentBytes: 6 }, { rx: 5, tx: 6, adapter: '', at: 1, seq: 2 }],
    [{ receivedBytes: -1, sentBytes: 6, adapter: 'eth0' }, null],
    [{ receivedBytes: 'x', sentBytes: 6 }, null],
    [null, null],
    ['5', null],
  ])('%j gives %j', (answer, sample) => {
    expect(sampleOf(answer, 1, 2)).toEqual(sample);
  });
});

describe('the per-day list', () => {
  it('adds to the entry of the date, keeps dates ascending and the latest 30', () => {
    let list = [];
    for (let day = 31; day >= 1; day -= 1) list = addDaily(list, `2026-01-${String(day).padStart(2, '0')}`, day, 1);
    expect(list).toHaveLength(30);
    expect(list[0].date).toBe('2026-01-02');
    expect(list.at(-1).date).toBe('2026-01-31');
    list = addDaily(list, '2026-01-31', 5, 7);
    expect(list.at(-1)).toEqual({ date: '2026-01-31', downloadedBytes: 36, uploadedBytes: 8 });
    list = addDaily(list, '2027-03-01', 1, 1);
    expect(list[0].date).toBe('2026-01-03');
    expect(list.at(-1).date).toBe('2027-03-01');
  });

  it('keys a moment by its local calendar date', () => {
    expect(localDateKey(new Date(2026, 0, 5, 23, 59, 59))).toBe('2026-01-05');
    expect(localDateKey(new Date(2026, 0, 6, 0, 0, 0))).toBe('2026-01-06');
    expect(localDateKey(new Date(987, 11, 31, 12))).toBe('0987-12-31');
  });
});
