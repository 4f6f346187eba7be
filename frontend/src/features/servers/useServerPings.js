import { useEffect, useMemo, useRef, useState } from 'react';
import { pingServers } from '../../lib/commands.js';
import { probeKey, runPingCycle } from './pings.js';

export const PING_CYCLE_MS = 5000;

const nextFrame = (callback) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(callback) : setTimeout(callback, 16);

// A read-only object view of a Map (`view[id]`, `id in view`, Object.keys and the like),
// made in constant time: the page gets a new one each time the figures change, while the
// figures themselves are changed in place, one entry per server that answered.
function objectView(map) {
  return new Proxy(
    {},
    {
      get: (_, key) => (typeof key === 'string' ? map.get(key) : undefined),
      has: (_, key) => map.has(key),
      ownKeys: () => [...map.keys()],
      getOwnPropertyDescriptor: (_, key) =>
        map.has(key) ? { value: map.get(key), writable: false, enumerable: true, configurable: true } : undefined,
      set: () => false,
      deleteProperty: () => false,
      defineProperty: () => false,
    },
  );
}

// Every 5000 ms, five probes of every server, all in one call (see pingServers), reduced to
// latency and loss per server id. The first cycle of a new list streams
// (`probe(targets, 5, onAnswers)`): each server's figures show as soon as its own answers are
// in, what arrives merged at most once an animation frame. Later cycles of the same list, whose
// figures are already on show, ask for the answer in one piece (`probe(targets, 5)`: nothing
// crosses the bridge until the cycle ends) and merge it once. Either way only the servers whose
// figures changed are touched (a merge that changes none draws nothing). A cycle still running
// when the next is due delays it. While the page is not
// `active` (window hidden or minimised) no cycle runs; one starts at once when it shows. A new
// list of the same servers (only their figures changed) keeps the cycles going; servers no
// longer in the list lose their figures when a cycle ends.
export function useServerPings(
  servers,
  { probe = pingServers, cycleMs = PING_CYCLE_MS, clock = () => Date.now(), active = true, frame = nextFrame } = {},
) {
  const figures = useRef(null);
  figures.current ??= { pings: new Map(), loss: new Map() };
  // The list (its probeKey) whose first cycle has ended: its later cycles need not stream.
  const streamed = useRef(null);
  const [version, setVersion] = useState(0);
  const probeRef = useRef(probe);
  probeRef.current = probe;
  const serversRef = useRef(servers);
  serversRef.current = servers;
  // Walked once a list, not at every render of the frame (its clocks redraw it every second).
  const key = useMemo(() => probeKey(servers), [servers]);
  const empty = !Array.isArray(servers) || servers.length === 0;

  useEffect(() => {
    if (!empty) return;
    streamed.current = null; // the same list again later is new: its figures are gone
    if (figures.current.pings.size === 0) return;
    figures.current.pings.clear();
    figures.current.loss.clear();
    setVersion((v) => v + 1);
  }, [empty]);

  useEffect(() => {
    const list = serversRef.current;
    if (!active || !Array.isArray(list) || list.length === 0) return undefined;
    let stopped = false;
    let timer = null;
    let pending = new Map();
    let framed = false;
    const cancelled = () => stopped;
    const { pings, loss } = figures.current;

    // A server whose figures are those it already shows is not touched: at rest most figures
    // repeat cycle after cycle, and a frame that changes none draws nothing.
    const flush = () => {
      framed = false;
      if (stopped || pending.size === 0) return;
      let changed = false;
      for (const [id, result] of pending) {
        if (pings.has(id) && pings.get(id) === result.ping && loss.get(id) === result.packetLoss) continue;
        pings.set(id, result.ping);
        loss.set(id, result.packetLoss);
        changed = true;
      }
      pending = new Map();
      if (changed) setVersion((v) => v + 1);
    };
    let streaming = false;
    const onServer = (id, result) => {
      pending.set(String(id), result);
      if (streaming && !framed) {
        framed = true;
        frame(flush);
      }
    };
    const ids = new Set(list.map((server) => String(server.id)));
    const forgetOthers = () => {
      let changed = false;
      for (const id of [...pings.keys()]) {
        if (ids.has(id)) continue;
        pings.delete(id);
        loss.delete(id);
        changed = true;
      }
      if (changed) setVersion((v) => v + 1);
    };

    const cycle = async () => {
      const started = clock();
      streaming = streamed.current !== key;
      await runPingCycle(list, (...args) => probeRef.current(...args), onServer, cancelled, { stream: streaming });
      if (stopped) return;
      streaming = false;
      streamed.current = key;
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

  return useMemo(
    () => ({ serverPings: objectView(figures.current.pings), serverPacketLoss: objectView(figures.current.loss) }),
    [version],
  );
}
