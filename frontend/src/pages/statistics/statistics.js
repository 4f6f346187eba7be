// The figures of the statistics page, computed from its properties. Dates are local.

import { localDateKey } from '../../features/traffic/traffic.js';

const GB = 1024 * 1024 * 1024;
const BAR_MAX_PX = 150;
const BAR_MIN_PX = 4;

const finiteOr = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

// "2 h 5 m", or "5 min" under an hour; seconds are dropped.
export function totalTimeText(seconds, t) {
  const s = Math.max(0, Math.floor(finiteOr(seconds, 0)));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return hours > 0 ? `${hours} ${t.hour} ${minutes} ${t.minShort}` : `${minutes} ${t.min}`;
}

const pad2 = (n) => String(n).padStart(2, '0');

// An axis label: no decimals from 10 up, else one, rounded half up.
function axisLabel(value) {
  return value >= 10 ? String(Math.round(value)) : (Math.round(value * 10) / 10).toFixed(1);
}

const barHeight = (value, top) => (value > 0 ? Math.max(BAR_MIN_PX, (value * BAR_MAX_PX) / top) : 0);

// The last seven local days, oldest first: label, gigabytes and bar heights, with the
// scale's top and its five labels (top to bottom).
export function weekBars(dailyTraffic, dayNames, now = new Date()) {
  const entries = Array.isArray(dailyTraffic) ? dailyTraffic : [];
  const days = [];
  for (let back = 6; back >= 0; back -= 1) {
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    const key = localDateKey(date);
    const entry = entries.find((item) => item?.date === key);
    days.push({
      key,
      label: dayNames[date.getDay()],
      downloadGb: Math.max(0, finiteOr(entry?.downloadedBytes, 0)) / GB,
      uploadGb: Math.max(0, finiteOr(entry?.uploadedBytes, 0)) / GB,
    });
  }
  const top = Math.max(1, ...days.flatMap((day) => [day.downloadGb, day.uploadGb]));
  return {
    top,
    labels: [1, 0.75, 0.5, 0.25, 0].map((share) => axisLabel(top * share)),
    days: days.map((day) => ({
      ...day,
      downloadPx: barHeight(day.downloadGb, top),
      uploadPx: barHeight(day.uploadGb, top),
    })),
  };
}

// Received and sent shares in percent, and the ring's background.
export function trafficSplit(downloadedBytes, uploadedBytes) {
  const received = Math.max(0, finiteOr(downloadedBytes, 0));
  const sent = Math.max(0, finiteOr(uploadedBytes, 0));
  const total = received + sent;
  const receivedShare = total > 0 ? (received / total) * 100 : 0;
  const sentShare = total > 0 ? (sent / total) * 100 : 0;
  const ring =
    total > 0
      ? `conic-gradient(#35e6a1 0% ${receivedShare}%, #8f5eff ${receivedShare}% 100%)`
      : 'rgba(255,255,255,.06)';
  return { received, sent, total, receivedShare, sentShare, ring };
}

const present = (text) => (typeof text === 'string' && text !== '' ? text : null);

// The three servers with the most connections (ties: more seconds, then first seen).
export function topServers(history, unknownServer) {
  const groups = new Map();
  (Array.isArray(history) ? history : []).forEach((record, index) => {
    const key = present(record.server) ?? present(record.country) ?? 'unknown';
    const group = groups.get(key);
    if (group) {
      group.connections += 1;
      group.seconds += Math.max(0, finiteOr(record.durationSeconds, 0));
      return;
    }
    groups.set(key, {
      key,
      index,
      name: present(record.server) ?? unknownServer,
      country: record.country ?? '',
      city: record.city ?? '',
      connections: 1,
      seconds: Math.max(0, finiteOr(record.durationSeconds, 0)),
    });
  });
  return [...groups.values()]
    .sort((a, b) => b.connections - a.connections || b.seconds - a.seconds || a.index - b.index)
    .slice(0, 3);
}

// Seconds as "HH:MM:SS" (hours may grow past 99); anything but a finite number is 0.
export function clock(seconds) {
  const s = Math.max(0, Math.trunc(finiteOr(seconds, 0)));
  return [Math.floor(s / 3600), Math.floor((s % 3600) / 60), s % 60].map(pad2).join(':');
}

// When a connection began, in the interface language: "Today, 14:05", "Yesterday, 09:30"
// or the full date and time. A stored time that does not read as a date gives "—".
export function connectedAtLabel(connectedAt, languageMode, t, now = new Date()) {
  const at = typeof connectedAt === 'string' && connectedAt !== '' ? new Date(connectedAt) : null;
  if (!at || Number.isNaN(at.getTime())) return '—';
  const locale = languageMode === 'en' ? 'en-US' : 'ru-RU';
  const time = at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  const day = localDateKey(at);
  if (day === localDateKey(now)) return `${t.today}, ${time}`;
  if (day === localDateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))) return `${t.yesterday}, ${time}`;
  return at.toLocaleString(locale, { day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit' });
}

// A figure with one decimal, or the fallback when it is not a number.
export function oneDecimal(value, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(1) : fallback;
}
