import { useEffect, useRef, useState } from 'react';
import { readStored, writeStored } from '../lib/storage.js';

// Seconds of the current connection and the lifetime connected seconds: one tick of a
// 1000 ms interval each, while connected.
export function useSessionTimer(connected) {
  const totalRef = useRef(null);
  if (totalRef.current === null) totalRef.current = readStored('totalSessionSeconds');
  const [sessionSeconds, setSessionSeconds] = useState(0);
  const [totalSessionSeconds, setTotalSessionSeconds] = useState(totalRef.current);

  useEffect(() => {
    setSessionSeconds(0);
    if (!connected) return undefined;
    const timer = setInterval(() => {
      totalRef.current += 1;
      writeStored('totalSessionSeconds', totalRef.current);
      setTotalSessionSeconds(totalRef.current);
      setSessionSeconds((seconds) => seconds + 1);
    }, 1000);
    return () => clearInterval(timer);
  }, [connected]);

  return { sessionSeconds, totalSessionSeconds };
}
