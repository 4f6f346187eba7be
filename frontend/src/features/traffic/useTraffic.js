import { createContext, useContext, useMemo } from 'react';

// What the pages read about the traffic and the sessions (the frame gives it):
//   downloadedBytes, uploadedBytes             this session's counters
//   totalDownloadedBytes, totalUploadedBytes   every session's, kept across starts
//   downloadMbps, uploadMbps                   the speeds of the last poll
//   trafficHistory                             the recent speeds the home chart draws
//   dailyTraffic                               { date, downloadedBytes, uploadedBytes } per day
//   sessionSeconds, totalSessionSeconds        this session's time and every session's
//   totalConnections, connectionHistory        how many connects, and the latest ones
export const DEFAULT_TRAFFIC = Object.freeze({
  downloadedBytes: 0,
  uploadedBytes: 0,
  totalDownloadedBytes: 0,
  totalUploadedBytes: 0,
  downloadMbps: 0,
  uploadMbps: 0,
  trafficHistory: [],
  dailyTraffic: [],
  sessionSeconds: 0,
  totalSessionSeconds: 0,
  totalConnections: 0,
  connectionHistory: [],
});

export const TrafficContext = createContext(DEFAULT_TRAFFIC);

// The connected seconds ({sessionSeconds, totalSessionSeconds}), which change every second
// while connected, in a context of their own (see SessionTimeProvider): only what reads them is
// drawn again at each tick. Null where none is given: the seconds are then TrafficContext's.
export const SessionTimeContext = createContext(null);

// Everything above, the seconds among them: a reader is drawn again every second while
// connected.
export function useTraffic() {
  const traffic = useContext(TrafficContext);
  const seconds = useContext(SessionTimeContext);
  return useMemo(() => (seconds === null ? traffic : { ...traffic, ...seconds }), [traffic, seconds]);
}

// Everything above but the seconds (whose values here are TrafficContext's): for a view that
// does not show them, and is then not drawn again at every tick.
export function useTrafficFigures() {
  return useContext(TrafficContext);
}
