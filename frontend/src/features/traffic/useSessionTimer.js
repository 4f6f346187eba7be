import { useEffect, useRef, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage.js';

// Seconds of the current connection and the lifetime connected seconds: one tick of a
// 1000 ms interval each, while connected. While the page is not `visible` the ticker rests;
// when it shows again, the whole seconds spent hidden (by `clock`, in ms) are added at once.
export function useSessionTimer(connected, { visible = true, clock = () => performance.now() } = {}) {
  const totalRef = useRef(null);
  if (totalRef.current === null) totalRef.current = readStored('totalSessionSeconds');
  const [sessionSeconds, setSessionSeconds] = useState(0);
  const [totalSessionSeconds, setTotalSessionSeconds] = useState(totalRef.current);
  const clockRef = useRef(clock);
  clockRef.current = clock;
  const restedRef = useRef(null); // {at, carried}: when the ticker stopped, in a connected period

  useEffect(() => {
    setSessionSeconds(0);
    restedRef.current = null;
  }, [connected]);

  useEffect(() => {
    if (!connected) return undefined;
    const add = (seconds) => {
      if (seconds <= 0) return;
      totalRef.current += seconds;
      writeStored('totalSessionSeconds', totalRef.current);
      setTotalSessionSeconds(totalRef.current);
      setSessionSeconds((value) => value + seconds);
    };
    if (!visible) {
      restedRef.current = { at: clockRef.current() };
      return undefined;
    }
    if (restedRef.current !== null) {
      add(Math.floor((clockRef.current() - restedRef.current.at) / 1000));
      restedRef.current = null;
    }
    const timer = setInterval(() => add(1), 1000);
    return () => clearInterval(timer);
  }, [connected, visible]);

  return { sessionSeconds, totalSessionSeconds };
}
