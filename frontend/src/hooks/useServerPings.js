import { useEffect, useRef, useState } from 'react';
import { pingServerRepeatedly } from '../lib/commands.js';
import { probeKey, runPingCycle } from '../lib/pings.js';

export const PING_CYCLE_MS = 5000;

const EMPTY = { serverPings: {}, serverPacketLoss: {} };

const nextFrame = (callback) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(callback) : setTimeout(callback, 16);

// Every 5000 ms, five probes of every server in one call a server (`probe(address, port, 5)`
// answers the five outcomes), reduced to latency and loss per server id. Each server's figures
// show as soon as its own answer is in (gathered into at most one update per animation
// frame); a cycle still running when the next is due delays it. While
// the page is not `active` (window hidden or minimised) no cycle runs; one starts at once when
// it shows. A new list of the same servers (only their figures changed) keeps the cycles
// going; a server none of whose probes ran keeps its previous figures.
export function useServerPings(
  servers,
  { probe = pingServerRepeatedly, cycleMs = PING_CYCLE_MS, clock = () => Date.now(), active = true, frame = nextFrame } = {},
) {
  const [maps, setMaps] = useState(EMPTY);
  const probeRef = useRef(probe);
  probeRef.current = probe;
  const serversRef = useRef(servers);
  serversRef.current = servers;
  const key = probeKey(servers);
  const empty = !Array.isArray(servers) || servers.length === 0;

  useEffect(() => {
    if (empty) setMaps(EMPTY);
  }, [empty]);

  useEffect(() => {
    const list = serversRef.current;
    if (!active || !Array.isArray(list) || list.length === 0) return undefined;
    let stopped = false;
    let timer = null;
    let pending = new Map();
    let framed = false;
    const cancelled = () => stopped;

    const flush = () => {
      framed = false;
      if (stopped || pending.size === 0) return;
      const arrived = pending;
      pending = new Map();
      setMaps((previous) => {
        const serverPings = { ...previous.serverPings };
        const serverPacketLoss = { ...previous.serverPacketLoss };
        for (const [id, result] of arrived) {
          serverPings[id] = result.ping;
          serverPacketLoss[id] = result.packetLoss;
        }
        return { serverPings, serverPacketLoss };
      });
    };
    const onServer = (id, result) => {
      if (result === null) return;
      pending.set(id, result);
      if (!framed) {
        framed = true;
        frame(flush);
      }
    };
    const ids = new Set(list.map((server) => server.id));
    const forgetOthers = () =>
      setMaps((previous) => {
        const stale = Object.keys(previous.serverPings).some((id) => !ids.has(id));
        if (!stale) return previous;
        const keep = (map) => Object.fromEntries(Object.entries(map).filter(([id]) => ids.has(id)));
        return { serverPings: keep(previous.serverPings), serverPacketLoss: keep(previous.serverPacketLoss) };
      });

    const cycle = async () => {
      const started = clock();
      await runPingCycle(list, (...args) => probeRef.current(...args), onServer, cancelled);
      if (stopped) return;
      flush();
      forgetOthers();
      timer = setTimeout(cycle, Math.max(0, cycleMs - (clock() - started)));
    };

    cycle();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [key, active, cycleMs]);

  return maps;
}
