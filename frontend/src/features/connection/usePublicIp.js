import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';
import { getPublicIp } from '../../lib/commands.js';
import { useMounted } from '../../hooks/useMounted.js';

// The public address outside the tunnel: asked once when the hook is created, again each time
// a tunnel goes down (`up` turns false: an address asked while it ran was the tunnel's), and
// through `askPublicIp`, which answers whether it was answered. "..." until the first answer,
// "Unavailable" after a failure. While connected the pages show the address the core saw
// through the tunnel instead.
export function usePublicIp(ask = getPublicIp, { up = false } = {}) {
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

  const wasUp = useRef(up);
  useEffect(() => {
    if (wasUp.current && !up) askPublicIp();
    wasUp.current = up;
  }, [up, askPublicIp]);
  return { publicIp, askPublicIp };
}

// The address outside the tunnel as usePublicIp keeps it, for the pages (the frame gives it).
export const OutsideAddressContext = createContext('');

export function useOutsideAddress() {
  return useContext(OutsideAddressContext);
}
