// Latency and packet loss of every server, polled: filled in with the traffic and ping
// polling. Answers the two maps keyed by server id.
export function useServerPings(_servers) {
  return { serverPings: {}, serverPacketLoss: {} };
}
