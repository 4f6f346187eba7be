import { useEffect, useRef, useState } from 'react';
import { pingServer } from '../lib/commands.js';
import { MAX_PROBES_IN_FLIGHT, createLimiter, runPingCycle } from '../lib/pings.js';

export const PING_CYCLE_MS = 5000;

const EMPTY = { serverPings: {}, serverPacketLoss: {} };

// Every 5000 ms, five probes of every server, reduced to latency and loss per server id.
// A cycle still running when the next is due delays it; at most MAX_PROBES_IN_FLIGHT
// probes are out at once, across list replacements too. A server none of whose probes
// ran (the back end was busy) keeps its previous figures.
export function useServerPings(servers, { probe = pingServer, cycleMs = PING_CYCLE_MS, clock = () => Date.now() } = {}) {
  const [maps, setMaps] = useState(EMPTY);
  const limiterRef = useRef(null);
  if (limiterRef.current === null) limiterRef.current = createLimiter(MAX_PROBES_IN_FLIGHT);
  const probeRef = useRef(probe);
  probeRef.current = probe;

  useEffect(() => {
    if (!Array.isArray(servers) || servers.length === 0) {
      setMaps(EMPTY);
      return undefined;
    }
    let stopped = false;
    let timer = null;
    const cancelled = () => stopped;

    const cycle = async () => {
      const started = clock();
      const results = await runPingCycle(servers, (...args) => probeRef.current(...args), limiterRef.current, cancelled);
      if (stopped || results === null) return;
      setMaps((previous) => {
        const serverPings = {};
        const serverPacketLoss = {};
        for (const [id, result] of results) {
          if (result !== null) {
            serverPings[id] = result.ping;
            serverPacketLoss[id] = result.packetLoss;
          } else if (id in previous.serverPings) {
            serverPings[id] = previous.serverPings[id];
            serverPacketLoss[id] = previous.serverPacketLoss[id];
          }
        }
        return { serverPings, serverPacketLoss };
      });
      timer = setTimeout(cycle, Math.max(0, cycleMs - (clock() - started)));
    };

    cycle();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [servers]);

  return maps;
}
