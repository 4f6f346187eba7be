import { useCallback, useEffect, useRef, useState } from 'react';
import { getPublicIp } from '../lib/commands.js';
import { useMounted } from './useMounted.js';

// The public address: asked when the hook is created and again through `askPublicIp`
// (after a connect, the answer comes through the tunnel). "..." until the first answer,
// "Unavailable" after a failure. `askPublicIp` answers whether the address was answered.
export function usePublicIp(ask = getPublicIp) {
  const [publicIp, setPublicIp] = useState('...');
  const mounted = useMounted();
  const asked = useRef(false);
  const askRef = useRef(ask);
  askRef.current = ask;

  const askPublicIp = useCallback(
    () =>
      Promise.resolve()
        .then(() => askRef.current())
        .then(
          (address) => {
            if (mounted.current) setPublicIp(String(address ?? '').trim());
            return true;
          },
          (error) => {
            console.error('PUBLIC IP ERROR:', error);
            if (mounted.current) setPublicIp('Unavailable');
            return false;
          },
        ),
    [mounted],
  );

  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    askPublicIp();
  }, [askPublicIp]);
  return { publicIp, askPublicIp };
}
