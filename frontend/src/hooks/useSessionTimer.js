// Seconds of the current connection and of all connections: filled in with the traffic
// polling.
export function useSessionTimer(_connected) {
  return { sessionSeconds: 0, totalSessionSeconds: 0 };
}
