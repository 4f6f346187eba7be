import { useCallback, useRef, useState } from 'react';
import { xrayConnect, xrayDisconnect } from '../../lib/commands.js';
import { useMounted } from '../../hooks/useMounted.js';
import { isRouted, isTunnelServer } from './connectionState.js';

export const FALLBACK_MESSAGE = 'Неизвестная ошибка';
export const SWITCH_SETTLE_MS = 1500;
export const SWITCH_RETRY_MS = 1200;

export function messageOf(failure) {
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null || failure === '') return FALLBACK_MESSAGE;
  return String(failure);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The connect button's operations. A press names the entry selected at that moment; what it
// does is decided when it runs, from the core's state then: a tunnel to that server (up, or
// being set up) is disconnected, a tunnel to another server is switched (disconnect, settle,
// connect, one retry), and otherwise the entry is connected. One operation runs at a time; a
// press while one runs is kept and carried out as soon as it has ended and the core's state
// has been asked again (of several such presses the last wins). The page never decides from
// an answer that the connection is protected: the core's state says so.
//
// `core` is what useCoreState gives. `running` is true while an operation of the page runs
// or waits.
export function useConnectButton(core, { settleMs = SWITCH_SETTLE_MS, retryMs = SWITCH_RETRY_MS } = {}) {
  const { stateNow, refresh } = core;
  const [running, setRunning] = useState(false);
  const mounted = useMounted();
  const busy = useRef(false);
  const waiting = useRef(null);
  const chain = useRef(Promise.resolve());

  const show = useCallback(
    (on) => {
      if (mounted.current) setRunning(on);
    },
    [mounted],
  );

  const connectTo = useCallback(async (entry) => {
    try {
      await xrayConnect(entry.profile);
    } catch (failure) {
      console.error('VPN CONNECT ERROR:', failure);
      window.alert(`NEROLAN CONNECT ERROR\n\n${messageOf(failure)}`);
    }
  }, []);

  const disconnect = useCallback(async () => {
    try {
      await xrayDisconnect();
    } catch (failure) {
      console.error('VPN DISCONNECT ERROR:', failure);
    }
  }, []);

  const switchTo = useCallback(
    async (entry) => {
      try {
        await xrayDisconnect();
        await pause(settleMs);
        try {
          await xrayConnect(entry.profile);
        } catch (first) {
          console.warn('VPN SWITCH FIRST ATTEMPT FAILED, RETRYING:', first);
          await xrayDisconnect().catch(() => {});
          await pause(retryMs);
          await xrayConnect(entry.profile);
        }
      } catch (failure) {
        console.error('VPN SERVER SWITCH ERROR:', failure);
        window.alert(`NEROLAN SERVER SWITCH ERROR\n\n${messageOf(failure)}`);
      }
    },
    [settleMs, retryMs],
  );

  const operate = useCallback(
    (entry) => {
      const { state, server } = stateNow();
      if (!isRouted(state)) return connectTo(entry);
      if (state === 'disconnecting') return connectTo(entry);
      return server && isTunnelServer(entry, server) ? disconnect() : switchTo(entry);
    },
    [stateNow, connectTo, disconnect, switchTo],
  );

  // Runs ENTRY's press, then every press kept meanwhile; answers when all have ended.
  const run = useCallback(
    async (entry) => {
      busy.current = true;
      show(true);
      let next = entry;
      while (next) {
        await operate(next);
        await refresh();
        next = waiting.current;
        waiting.current = null;
      }
      busy.current = false;
      show(false);
    },
    [operate, refresh, show],
  );

  const press = useCallback(
    (entry) => {
      if (!entry) {
        console.log('CONNECT SERVER:', entry);
        return Promise.resolve();
      }
      if (busy.current) {
        waiting.current = entry;
        return chain.current;
      }
      chain.current = run(entry);
      return chain.current;
    },
    [run],
  );

  // The start-up connect: only when the core is idle and no press is under way.
  const connect = useCallback(
    async (entry) => {
      if (busy.current) return false;
      busy.current = true;
      show(true);
      try {
        await xrayConnect(entry.profile);
        return true;
      } finally {
        await refresh();
        const kept = waiting.current;
        waiting.current = null;
        busy.current = false;
        show(false);
        if (kept) press(kept);
      }
    },
    [refresh, show, press],
  );

  return { running, press, connect };
}
