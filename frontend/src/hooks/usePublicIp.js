import { useEffect, useRef, useState } from 'react';
import { getPublicIp } from '../lib/commands.js';

// The public address, asked once when the hook is created: "..." until it answers,
// "Unavailable" when it fails (no retry).
export function usePublicIp(ask = getPublicIp) {
  const [publicIp, setPublicIp] = useState('...');
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    Promise.resolve()
      .then(() => ask())
      .then(
        (address) => setPublicIp(String(address ?? '').trim()),
        (error) => {
          console.error('PUBLIC IP ERROR:', error);
          setPublicIp('Unavailable');
        },
      );
  }, [ask]);
  return { publicIp };
}
