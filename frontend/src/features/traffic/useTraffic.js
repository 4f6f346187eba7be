import { createContext, useContext } from 'react';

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

export function useTraffic() {
  return useContext(TrafficContext);
}
