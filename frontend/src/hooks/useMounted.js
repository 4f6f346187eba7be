import { useEffect, useRef } from 'react';

// A ref that is true while the component is mounted: operations that answer after it has
// gone check it before they change state.
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
