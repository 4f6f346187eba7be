import { useCallback, useRef, useState } from 'react';
import { xrayConnect, xrayDisconnect, xrayStatus } from '../lib/commands.js';
import { useMounted } from './useMounted.js';

export const CONFIRM_ERROR = 'Xray запустился, но xrayStatus() вернул false.';
export const FALLBACK_MESSAGE = 'Неизвестная ошибка';
export const SWITCH_SETTLE_MS = 1500;
export const SWITCH_RETRY_MS = 1200;

const BUSY = new Set(['connecting', 'disconnecting']);

// The server identity of an entry: two entries with the same key are the same server.
export function profileKey(entry) {
  const profile = entry?.profile;
  if (!profile) return '';
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  return [profile.address, profile.port, profile.id, profile.serverName, profile.publicKey, profile.shortId]
    .map(text)
    .join('|');
}

export function messageOf(failure) {
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null || failure === '') return FALLBACK_MESSAGE;
  return String(failure);
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The connection as far as this interface knows it: its status, the identity and profile
// of the server it connected, and the connect button's operation. One operation runs at
// a time: a press while a connect, disconnect, switch or the start-up connect is under
// way sends nothing.
//
// `connectedSerial` counts the connects of this interface that ended connected (each
// confirmed connect or switch, the start-up connect included): what must follow every new
// connection (the kill switch, the check that the tunnel carries traffic) watches it.
export function useVpnConnection() {
  const [status, setStatusState] = useState('disconnected');
  const [connectedProfile, setConnectedProfile] = useState(null);
  const [connectedSerial, setConnectedSerial] = useState(0);
  const statusRef = useRef('disconnected');
  const identity = useRef('');
  const mounted = useMounted();

  const setStatus = useCallback(
    (next) => {
      statusRef.current = next;
      if (mounted.current) setStatusState(next);
    },
    [mounted],
  );
  const statusNow = useCallback(() => statusRef.current, []);

  // Records the entry as the connected server and the status as "connected": for a
  // connection found running at start, the selected server is the only identity known.
  const recordConnection = useCallback(
    (entry) => {
      identity.current = profileKey(entry);
      if (mounted.current) setConnectedProfile(entry?.profile ?? null);
      setStatus('connected');
    },
    [mounted, setStatus],
  );
  const forgetConnection = useCallback(() => {
    identity.current = '';
    if (mounted.current) setConnectedProfile(null);
  }, [mounted]);

  const connectAndConfirm = useCallback(
    async (entry) => {
      await xrayConnect(entry.profile);
      if ((await xrayStatus()) !== true) throw new Error(CONFIRM_ERROR);
      recordConnection(entry);
      if (mounted.current) setConnectedSerial((serial) => serial + 1);
    },
    [recordConnection, mounted],
  );

  // The start-up connect: connect-and-confirm; a failure leaves the status "error" and is
  // thrown for the caller to report.
  const connect = useCallback(
    async (entry) => {
      setStatus('connecting');
      try {
        await connectAndConfirm(entry);
      } catch (failure) {
        forgetConnection();
        setStatus('error');
        throw failure;
      }
    },
    [connectAndConfirm, forgetConnection, setStatus],
  );

  const toggleConnection = useCallback(
    async (entry) => {
      if (!entry) {
        console.log('CONNECT SERVER:', entry);
        return;
      }
      if (BUSY.has(statusRef.current)) return;
      const wasConnected = statusRef.current === 'connected';

      if (wasConnected && profileKey(entry) === identity.current) {
        setStatus('disconnecting');
        try {
          await xrayDisconnect();
          forgetConnection();
          setStatus('disconnected');
        } catch (failure) {
          console.error('VPN DISCONNECT ERROR:', failure);
          forgetConnection();
          setStatus('error');
        }
        return;
      }

      if (wasConnected) {
        setStatus('connecting');
        try {
          await xrayDisconnect();
          forgetConnection();
          await wait(SWITCH_SETTLE_MS);
          try {
            await connectAndConfirm(entry);
          } catch (first) {
            console.warn('VPN SWITCH FIRST ATTEMPT FAILED, RETRYING:', first);
            await xrayDisconnect().catch(() => {});
            forgetConnection();
            await wait(SWITCH_RETRY_MS);
            await connectAndConfirm(entry);
          }
        } catch (failure) {
          console.error('VPN SERVER SWITCH ERROR:', failure);
          forgetConnection();
          setStatus('error');
          window.alert(`NEROLAN SERVER SWITCH ERROR\n\n${messageOf(failure)}`);
        }
        return;
      }

      try {
        await connect(entry);
      } catch (failure) {
        console.error('VPN CONNECT ERROR:', failure);
        window.alert(`NEROLAN CONNECT ERROR\n\n${messageOf(failure)}`);
      }
    },
    [connect, connectAndConfirm, forgetConnection, setStatus],
  );

  return {
    status,
    setStatus,
    statusNow,
    connected: status === 'connected',
    connectionBusy: BUSY.has(status),
    connectedProfile,
    connectedSerial,
    toggleConnection,
    connect,
    recordConnection,
  };
}
