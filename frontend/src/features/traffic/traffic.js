// Turning counter answers into speeds, chart samples and traffic totals.
//
// A sample is {rx, tx, adapter, at, seq}: the received and sent byte counters of the
// adapter they were read from, the page-clock time the answer arrived (ms) and the number
// of the poll that asked for it. Counters are only comparable on the same adapter and while
// they grow. Each counter is taken on its own: one that went down starts a new reference
// and counts nothing for that interval, while the other still counts its growth; an
// adapter change counts nothing for either. An answer older than one already taken is
// dropped. The stored totals and per-day list are read by the storage module alone.

export const CHART_LENGTH = 42;
export const DAILY_LIMIT = 30;
const MIN_INTERVAL_S = 0.1;

// The per-connection state: the last sample and the bytes counted since the connection
// came up. `connected` is the connection flag of the polling loop that owns the state.
export function freshTraffic(connected) {
  return { connected, last: null, takenSeq: -Infinity, downloadedBytes: 0, uploadedBytes: 0 };
}

// Reads a counters answer; null unless both counters are non-negative finite numbers.
export function sampleOf(answer, at, seq) {
  if (!answer || typeof answer !== 'object') return null;
  const rx = Number(answer.receivedBytes);
  const tx = Number(answer.sentBytes);
  if (!Number.isFinite(rx) || !Number.isFinite(tx) || rx < 0 || tx < 0) return null;
  return { rx, tx, adapter: typeof answer.adapter === 'string' ? answer.adapter : '', at, seq };
}

// Takes one sample. Answers null when the sample is older than one already taken, else
// {state, measured}: `measured` is null when nothing was measured (not connected, or the
// first answer of a connection), else {downloadMbps, uploadMbps, received, sent}.
export function takeSample(state, sample) {
  if (sample.seq <= state.takenSeq) return null;
  const next = { ...state, takenSeq: sample.seq, last: sample };
  const last = state.last;
  if (!state.connected || last === null) return { state: next, measured: null };

  const sameAdapter = last.adapter === sample.adapter;
  const growth = (now, before) => (sameAdapter && now >= before ? now - before : 0);
  const seconds = Math.max(MIN_INTERVAL_S, (sample.at - last.at) / 1000);
  const received = growth(sample.rx, last.rx);
  const sent = growth(sample.tx, last.tx);
  next.downloadedBytes = state.downloadedBytes + received;
  next.uploadedBytes = state.uploadedBytes + sent;
  return {
    state: next,
    measured: {
      downloadMbps: (received * 8) / seconds / 1_000_000,
      uploadMbps: (sent * 8) / seconds / 1_000_000,
      received,
      sent,
    },
  };
}

// The chart samples with one more value at the end, still CHART_LENGTH long.
export function pushChart(history, value) {
  return [...history, value].slice(-CHART_LENGTH);
}

export function emptyChart() {
  return new Array(CHART_LENGTH).fill(0);
}

// The local calendar date of `date` as YYYY-MM-DD.
export function localDateKey(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The per-day list with bytes added to the entry of `dateKey` (made when missing),
// ascending by date and cut to the latest DAILY_LIMIT dates.
export function addDaily(list, dateKey, received, sent) {
  let found = false;
  const next = list.map((entry) => {
    if (entry.date !== dateKey) return entry;
    found = true;
    return { date: entry.date, downloadedBytes: entry.downloadedBytes + received, uploadedBytes: entry.uploadedBytes + sent };
  });
  if (!found) next.push({ date: dateKey, downloadedBytes: received, uploadedBytes: sent });
  next.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  return next.slice(-DAILY_LIMIT);
}
