// The public address: filled in with the traffic and ping polling.
export function usePublicIp() {
  return { publicIp: null };
}
