import { useEffect, useRef, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage.js';

// The number of connections ever made: grows by one each time `connected` turns true
// (a server switch and a connection found at start-up count too) and is stored at once.
export function useConnectionCounter(connected) {
  const [totalConnections, setTotal] = useState(() => readStored('totalConnections'));
  const count = useRef(totalConnections);
  const wasConnected = useRef(false);

  useEffect(() => {
    if (connected && !wasConnected.current) {
      count.current += 1;
      writeStored('totalConnections', count.current);
      setTotal(count.current);
    }
    wasConnected.current = connected;
  }, [connected]);

  return totalConnections;
}
