// The one module that touches the web view's local storage.
//
// Every value the interface keeps lives under one of the keys below. A value is read
// through `readStored(name)`, which answers the setting's default whenever the key is
// missing, the storage cannot be read, the text does not parse, or it parses into the
// wrong shape. `writeStored(name, value)` and `removeStored(name)` ignore a failing
// storage: the value in memory stands.

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isText = (value) => typeof value === 'string';
const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function parseJson(text) {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return null;
  }
}

function parseCount(text) {
  if (!/^\s*\d+\s*$/.test(text)) return undefined;
  const value = Number(text);
  return isCount(value) ? value : undefined;
}

const flag = (on, off) => ({
  parse: (text) => text === on,
  serialize: (value) => (value ? on : off),
});

function isConnectionRecord(value) {
  return (
    isPlainObject(value) &&
    isText(value.id) &&
    isText(value.country) &&
    isText(value.server) &&
    isText(value.city) &&
    isText(value.connectedAt) &&
    isCount(value.durationSeconds)
  );
}

const DATE_KEY = /^\d{4}-\d{2}-\d{2}$/;

// A JSON array whose elements pass `isElement`; elements that do not are dropped.
const jsonList = (isElement) => ({
  parse: (text) => {
    const parsed = parseJson(text);
    if (!parsed || !Array.isArray(parsed.value)) return undefined;
    return parsed.value.filter(isElement);
  },
  serialize: (value) => JSON.stringify(value),
});

const toNumberOrZero = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? number : 0;
};

// The per-day traffic list: entries without a YYYY-MM-DD date are dropped, byte counts that
// give no number, or a negative one, count as 0.
function parseDailyTraffic(text) {
  const parsed = parseJson(text);
  if (!parsed || !Array.isArray(parsed.value)) return undefined;
  return parsed.value
    .filter((value) => isPlainObject(value) && isText(value.date) && DATE_KEY.test(value.date))
    .map((value) => ({
      date: value.date,
      downloadedBytes: toNumberOrZero(value.downloadedBytes),
      uploadedBytes: toNumberOrZero(value.uploadedBytes),
    }));
}

// name → { key, fallback (a function, so lists and records are fresh), parse, serialize }.
// `parse` answers undefined for a text that does not give a usable value.
export const STORED = {
  desktopToken: {
    key: 'nerolan_desktop_token',
    fallback: () => null,
    parse: (text) => (text === '' ? undefined : text),
    serialize: String,
  },
  language: {
    key: 'nerolan_language',
    fallback: () => 'ru',
    parse: (text) => (text === 'en' ? 'en' : 'ru'),
    serialize: String,
  },
  theme: {
    key: 'nerolan_theme',
    fallback: () => 'dark',
    parse: (text) => (text === 'system' ? 'system' : 'dark'),
    serialize: String,
  },
  minimizeToTray: { key: 'nerolan_minimize_to_tray', fallback: () => true, ...flag('true', 'false') },
  notificationsEnabled: {
    key: 'nerolan_notifications_enabled',
    fallback: () => true,
    parse: (text) => text !== 'false',
    serialize: (value) => (value ? 'true' : 'false'),
  },
  soundNotifications: { key: 'nerolan_sound_notifications', fallback: () => false, ...flag('true', 'false') },
  connectNotifications: {
    key: 'nerolan_connect_notifications',
    fallback: () => true,
    parse: (text) => text !== 'false',
    serialize: (value) => (value ? 'true' : 'false'),
  },
  lastServerId: { key: 'nerolan:lastServerId', fallback: () => '', parse: (text) => text, serialize: String },
  favoriteServers: { key: 'nerolan:favoriteServers', fallback: () => [], ...jsonList(isText) },
  killSwitch: { key: 'nerolan:killSwitch', fallback: () => false, ...flag('1', '0') },
  autoConnect: { key: 'nerolan:autoConnect', fallback: () => false, ...flag('1', '0') },
  totalConnections: {
    key: 'nerolan_total_connections',
    fallback: () => 0,
    parse: parseCount,
    serialize: (value) => String(value),
  },
  connectionHistory: { key: 'nerolan_connection_history', fallback: () => [], ...jsonList(isConnectionRecord) },
  totalTraffic: {
    key: 'nerolan_total_traffic',
    fallback: () => ({ downloadedBytes: 0, uploadedBytes: 0 }),
    parse: (text) => {
      const parsed = parseJson(text);
      if (!parsed || !isPlainObject(parsed.value)) return undefined;
      return {
        downloadedBytes: toNumberOrZero(parsed.value.downloadedBytes),
        uploadedBytes: toNumberOrZero(parsed.value.uploadedBytes),
      };
    },
    serialize: (value) =>
      JSON.stringify({ downloadedBytes: value.downloadedBytes, uploadedBytes: value.uploadedBytes }),
  },
  dailyTraffic: {
    key: 'nerolan_daily_traffic',
    fallback: () => [],
    parse: parseDailyTraffic,
    serialize: (value) => JSON.stringify(value),
  },
  totalSessionSeconds: {
    key: 'nerolan_total_session_seconds',
    fallback: () => 0,
    parse: parseCount,
    serialize: (value) => String(value),
  },
};

function entry(name) {
  const found = STORED[name];
  if (!found) throw new Error(`unknown stored setting ${name}`);
  return found;
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The raw text under a key, or null when it is missing or cannot be read.
export function readStoredText(name) {
  const { key } = entry(name);
  try {
    const text = storage()?.getItem(key);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

export function readStored(name) {
  const setting = entry(name);
  const text = readStoredText(name);
  if (text === null) return setting.fallback();
  const value = setting.parse(text);
  return value === undefined ? setting.fallback() : value;
}

export function writeStored(name, value) {
  const setting = entry(name);
  try {
    storage()?.setItem(setting.key, setting.serialize(value));
  } catch {
    // A full or refused storage keeps the value in memory only.
  }
}

export function removeStored(name) {
  const { key } = entry(name);
  try {
    storage()?.removeItem(key);
  } catch {
    // As for writes.
  }
}
