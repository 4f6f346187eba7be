import { useCallback, useEffect, useState } from 'react';
import { readStored, writeStored } from '../lib/storage.js';

// Connect at start-up: read once, written at start and on every change, so the key
// exists after the first start.
export function useAutoConnect() {
  const [autoConnect, setValue] = useState(() => readStored('autoConnect'));
  useEffect(() => {
    writeStored('autoConnect', autoConnect);
  }, [autoConnect]);
  const setAutoConnect = useCallback((value) => setValue(Boolean(value)), []);
  return { autoConnect, setAutoConnect };
}
