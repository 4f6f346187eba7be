import { createContext, useContext } from 'react';

// The last probe cycle's figures, by server id (the frame gives them): `serverPings` the
// round trip in ms, `serverPacketLoss` the share of probes lost; a server without an
// answer has none.
export const PingsContext = createContext(Object.freeze({ serverPings: {}, serverPacketLoss: {} }));

export function usePings() {
  return useContext(PingsContext);
}
