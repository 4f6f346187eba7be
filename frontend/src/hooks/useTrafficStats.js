// Speeds, traffic of the connection, lifetime totals and per-day traffic: filled in with
// the traffic polling.
export function useTrafficStats(_connected) {
  return {
    downloadedBytes: 0,
    uploadedBytes: 0,
    totalDownloadedBytes: 0,
    totalUploadedBytes: 0,
    downloadMbps: 0,
    uploadMbps: 0,
    trafficHistory: [],
    dailyTraffic: [],
  };
}
