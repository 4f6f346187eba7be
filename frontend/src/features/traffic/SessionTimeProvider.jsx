import { useMemo } from 'react';
import { SessionTimeContext } from './useTraffic.js';
import { useSessionTimer } from './useSessionTimer.js';

// Counts the connected seconds (useSessionTimer) and gives them to what reads them (useTraffic).
// Its ticks draw again only those readers: `children`, made by the caller, are left alone.
export default function SessionTimeProvider({ connected, visible = true, children }) {
  const { sessionSeconds, totalSessionSeconds } = useSessionTimer(connected, { visible });
  const value = useMemo(() => ({ sessionSeconds, totalSessionSeconds }), [sessionSeconds, totalSessionSeconds]);
  return <SessionTimeContext.Provider value={value}>{children}</SessionTimeContext.Provider>;
}
