import { useCallback, useEffect, useRef, useState } from 'react';
import { xrayErrorLog } from '../lib/commands.js';
import { lastRelevantErrorLine } from '../lib/tunnel.js';
import { notifyNoConnection } from './useConnectionNotifications.js';
import { useMounted } from './useMounted.js';

export const TUNNEL_CHECK_TIMEOUT_MS = 10_000;
export const TUNNEL_STALL_MS = 30_000;
const LOG_SETTLE_MS = 1000;

const defaults = { timeoutMs: TUNNEL_CHECK_TIMEOUT_MS, stallMs: TUNNEL_STALL_MS, now: () => Date.now() };

// Whether the tunnel carries traffic. The core raises its interface before it has reached
// the server, so a connect can succeed with a wrong key or a stopped server; the public
// address, asked through the tunnel, tells. After every connect that ended connected
// (`connection.connectedSerial`) the address is asked (`askPublicIp`, which answers whether
// it was answered); no answer within 10 s makes `linkDown` true, with the cause the core's
// error log gives in `linkError`, and one notification. While connected it asks again when
// the received bytes have not moved for 30 s while the sent bytes grew: never two checks at
// once, never more often than every 30 s. A check that is answered makes `linkDown` false.
// The connection's status is not touched: "connected" stays, this is a state beside it.
export function useTunnelCheck(connection, traffic, askPublicIp, options = {}) {
  const { timeoutMs, stallMs, now } = { ...defaults, ...options };
  const { connected, connectedSerial } = connection;
  const [link, setLink] = useState({ linkDown: false, linkError: '' });
  const mounted = useMounted();
  const generation = useRef(0);
  const inFlight = useRef(false);
  const lastCheck = useRef(-Infinity);
  const down = useRef(false);
  const nowRef = useRef(now);
  nowRef.current = now;

  const check = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    lastCheck.current = nowRef.current();
    const mine = generation.current;
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), timeoutMs);
    });
    try {
      const answered = await Promise.race([askPublicIp(), late]);
      if (mine !== generation.current || !mounted.current) return;
      if (answered) {
        down.current = false;
        setLink({ linkDown: false, linkError: '' });
        return;
      }
      // The cause the core has logged since the check began; it may write it a moment after
      // the ask has failed, so an empty answer is read once more a second later.
      const since = lastCheck.current;
      const readCause = async () => lastRelevantErrorLine(await xrayErrorLog().catch(() => ''), since);
      let cause = await readCause();
      if (cause === '') cause = await new Promise((resolve) => setTimeout(resolve, LOG_SETTLE_MS)).then(readCause);
      if (mine !== generation.current || !mounted.current) return;
      if (!down.current) notifyNoConnection(cause);
      down.current = true;
      setLink({ linkDown: true, linkError: cause });
    } finally {
      clearTimeout(timer);
      if (mine === generation.current) inFlight.current = false;
    }
  }, [askPublicIp, timeoutMs, mounted]);

  // A new connection: check it. The end of a connection forgets every check under way.
  const checkRef = useRef(check);
  checkRef.current = check;
  useEffect(() => {
    if (connected && connectedSerial > 0) checkRef.current();
  }, [connected, connectedSerial]);
  useEffect(() => {
    if (connected) return;
    generation.current += 1;
    inFlight.current = false;
    down.current = false;
    lastCheck.current = -Infinity;
    setLink({ linkDown: false, linkError: '' });
  }, [connected]);

  // Sent bytes grow while nothing comes back: ask again.
  const quiet = useRef(null);
  const { downloadedBytes, uploadedBytes } = traffic;
  useEffect(() => {
    if (!connected) {
      quiet.current = null;
      return;
    }
    const at = nowRef.current();
    const since = quiet.current;
    if (since === null || downloadedBytes !== since.received || uploadedBytes < since.sent) {
      quiet.current = { at, received: downloadedBytes, sent: uploadedBytes };
      return;
    }
    if (uploadedBytes > since.sent && at - since.at >= stallMs && at - lastCheck.current >= stallMs) {
      quiet.current = { at, received: downloadedBytes, sent: uploadedBytes };
      check();
    }
  }, [connected, downloadedBytes, uploadedBytes, stallMs, check]);

  return link;
}
