import { useEffect, useRef, useState } from 'react';
import { invoke } from '../native.js';

const askPublicIp = () => invoke('get_public_ip');

// The public address, asked once when the hook is created: "..." until it answers,
// "Unavailable" when it fails (no retry).
export function usePublicIp(ask = askPublicIp) {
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
