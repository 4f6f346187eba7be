import { useEffect, useRef, useState } from 'react';
import { getNetworkCounters } from '../../lib/commands.js';
import { readStored, writeStored } from '../../lib/storage.js';
import {
  addDaily,
  emptyChart,
  freshTraffic,
  localDateKey,
  pushChart,
  sampleOf,
  takeSample,
} from './traffic.js';

export const COUNTER_POLL_MS = 1500;
// While the page is not visible the totals and days are written to storage at most this
// often (each write wakes the web view's storage process); at once again when it shows, when
// the page goes away and when the connection changes.
export const HIDDEN_STORE_MS = 30_000;

const defaults = {
  poll: getNetworkCounters,
  clock: () => performance.now(),
  now: () => new Date(),
};

const IDLE = { downloadedBytes: 0, uploadedBytes: 0, downloadMbps: 0, uploadMbps: 0 };

// Polls the traffic counters every 1500 ms while the page is `visible`; while it is not (the
// window hidden in the tray or minimised) nothing is polled, and a poll is made at once when
// it shows again: the counters only grow, so the bytes of the hidden time are counted then.
// A poll still unanswered when the next tick comes skips that tick; answers of a loop stopped
// by a change of `connected` are dropped. The totals and days
// are stored with every answer that adds bytes; while the page is not visible, once the first
// unstored answer is HIDDEN_STORE_MS old (and whatever is unstored, when it shows again).
// While it is not visible an answer redraws the page only when it changes the bytes or speeds;
// the chart's points of that time are drawn when it shows.
export function useTrafficStats(connected, options = {}) {
  const { poll, clock, now, visible = true } = { ...defaults, ...options };
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const kickRef = useRef(null);
  const restRef = useRef(null);
  const stateRef = useRef(freshTraffic(connected));
  const seqRef = useRef(0);
  const totalsRef = useRef(null);
  const dailyRef = useRef(null);
  if (totalsRef.current === null) totalsRef.current = readStored('totalTraffic');
  if (dailyRef.current === null) dailyRef.current = readStored('dailyTraffic');
  // When the first answer not yet in storage came (clock ms), or null when all is stored.
  const unstoredSinceRef = useRef(null);
  const storeRef = useRef(null);
  if (storeRef.current === null) {
    storeRef.current = () => {
      if (unstoredSinceRef.current === null) return;
      unstoredSinceRef.current = null;
      writeStored('totalTraffic', totalsRef.current);
      writeStored('dailyTraffic', dailyRef.current);
    };
  }

  const [live, setLive] = useState(IDLE);
  // The chart's points: drawn with every answer while the page is visible; while it is not,
  // gathered here and drawn at once when it shows (no redraw nobody sees).
  const historyRef = useRef(null);
  if (historyRef.current === null) historyRef.current = emptyChart();
  const [trafficHistory, setTrafficHistory] = useState(historyRef.current);
  const [totals, setTotals] = useState(totalsRef.current);
  const [dailyTraffic, setDailyTraffic] = useState(dailyRef.current);
  const pollRef = useRef(poll);
  pollRef.current = poll;
  const clockRef = useRef(clock);
  clockRef.current = clock;
  const nowRef = useRef(now);
  nowRef.current = now;

  useEffect(() => {
    let stopped = false;
    let inFlight = false;
    stateRef.current = freshTraffic(connected);
    setLive(IDLE);

    const dropSpeeds = () =>
      setLive((value) =>
        value.downloadMbps === 0 && value.uploadMbps === 0 ? value : { ...value, downloadMbps: 0, uploadMbps: 0 },
      );

    const take = (answer, seq) => {
      const sample = sampleOf(answer, clockRef.current(), seq);
      if (sample === null) return dropSpeeds();
      const taken = takeSample(stateRef.current, sample);
      if (taken === null) return;
      stateRef.current = taken.state;
      const { measured } = taken;
      if (measured === null) return;
      const next = {
        downloadedBytes: taken.state.downloadedBytes,
        uploadedBytes: taken.state.uploadedBytes,
        downloadMbps: measured.downloadMbps,
        uploadMbps: measured.uploadMbps,
      };
      // An answer that changes none of the figures draws nothing (hidden in the tray with no
      // traffic, every answer is such).
      setLive((value) => (Object.keys(next).every((key) => value[key] === next[key]) ? value : next));
      historyRef.current = pushChart(historyRef.current, Math.max(measured.downloadMbps, measured.uploadMbps));
      if (visibleRef.current) setTrafficHistory(historyRef.current);
      if (measured.received <= 0 && measured.sent <= 0) return;
      const totalsNow = totalsRef.current;
      totalsRef.current = {
        downloadedBytes: totalsNow.downloadedBytes + measured.received,
        uploadedBytes: totalsNow.uploadedBytes + measured.sent,
      };
      setTotals(totalsRef.current);
      dailyRef.current = addDaily(dailyRef.current, localDateKey(nowRef.current()), measured.received, measured.sent);
      setDailyTraffic(dailyRef.current);
      const at = clockRef.current();
      unstoredSinceRef.current ??= at;
      if (visibleRef.current || at - unstoredSinceRef.current >= HIDDEN_STORE_MS) storeRef.current();
    };

    const tick = async () => {
      if (inFlight) return;
      inFlight = true;
      seqRef.current += 1;
      const seq = seqRef.current;
      try {
        const answer = await pollRef.current();
        if (!stopped) take(answer, seq);
      } catch {
        if (!stopped) dropSpeeds();
      } finally {
        inFlight = false;
      }
    };

    let timer = null;
    const schedule = () => {
      timer = setTimeout(() => {
        timer = null;
        if (!visibleRef.current) return;
        tick();
        schedule();
      }, COUNTER_POLL_MS);
    };
    kickRef.current = () => {
      clearTimeout(timer);
      timer = null;
      if (!visibleRef.current) return;
      tick();
      schedule();
    };
    restRef.current = () => {
      clearTimeout(timer);
      timer = null;
    };
    kickRef.current();
    return () => {
      stopped = true;
      kickRef.current = null;
      restRef.current = null;
      clearTimeout(timer);
      storeRef.current();
    };
  }, [connected]);

  const shownRef = useRef(visible);
  useEffect(() => {
    if (visible && !shownRef.current) {
      storeRef.current();
      setTrafficHistory(historyRef.current);
      kickRef.current?.();
    }
    if (!visible) restRef.current?.();
    shownRef.current = visible;
  }, [visible]);

  useEffect(() => {
    const store = storeRef.current;
    window.addEventListener('pagehide', store);
    return () => window.removeEventListener('pagehide', store);
  }, []);

  return {
    ...live,
    totalDownloadedBytes: totals.downloadedBytes,
    totalUploadedBytes: totals.uploadedBytes,
    trafficHistory,
    dailyTraffic,
  };
}
