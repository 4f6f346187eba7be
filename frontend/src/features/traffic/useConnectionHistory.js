import { useEffect, useRef, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage.js';

export const HISTORY_LIMIT = 10;
export const UNKNOWN_SERVER = 'Неизвестный сервер';

// The last connections, newest first. An entry opens when a connection with a selected
// server begins and closes with its duration on the disconnect.
export function useConnectionHistory(connected, selected, now = Date.now) {
  const [connectionHistory, setHistory] = useState(() => readStored('connectionHistory'));
  const list = useRef(connectionHistory);
  const open = useRef(null);

  useEffect(() => {
    const store = (next) => {
      list.current = next;
      writeStored('connectionHistory', next);
      setHistory(next);
    };
    if (connected && selected) {
      if (open.current) return;
      const at = now();
      const record = {
        id: String(at),
        country: selected.country || selected.name || '',
        server: selected.name || UNKNOWN_SERVER,
        city: selected.city || '',
        connectedAt: new Date(at).toISOString(),
        durationSeconds: 0,
      };
      open.current = { id: record.id, start: at };
      store([record, ...list.current].slice(0, HISTORY_LIMIT));
    } else if (!connected && open.current) {
      const { id, start } = open.current;
      open.current = null;
      if (!list.current.some((record) => record.id === id)) return;
      const seconds = Math.max(0, Math.floor((now() - start) / 1000));
      store(list.current.map((record) => (record.id === id ? { ...record, durationSeconds: seconds } : record)));
    }
  }, [connected, selected, now]);

  return connectionHistory;
}
