import { useEffect, useRef, useState } from 'react';
import { readStored, writeStored } from '../lib/storage.js';

export const TOTAL_SESSION_KEY = 'nerolan_total_session_seconds';

function storedSeconds() {
  const value = Number.parseInt(readStored(TOTAL_SESSION_KEY) ?? '', 10);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

// Seconds of the current connection and the lifetime connected seconds: one tick of a
// 1000 ms interval each, while connected.
export function useSessionTimer(connected) {
  const totalRef = useRef(null);
  if (totalRef.current === null) totalRef.current = storedSeconds();
  const [sessionSeconds, setSessionSeconds] = useState(0);
  const [totalSessionSeconds, setTotalSessionSeconds] = useState(totalRef.current);

  useEffect(() => {
    setSessionSeconds(0);
    if (!connected) return undefined;
    const timer = setInterval(() => {
      totalRef.current += 1;
      writeStored(TOTAL_SESSION_KEY, String(totalRef.current));
      setTotalSessionSeconds(totalRef.current);
      setSessionSeconds((seconds) => seconds + 1);
    }, 1000);
    return () => clearInterval(timer);
  }, [connected]);

  return { sessionSeconds, totalSessionSeconds };
}
