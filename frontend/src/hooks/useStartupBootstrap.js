import { useEffect, useRef } from 'react';
import { entryOfServer, isRouted } from '../features/connection/connectionState.js';
import { failureText, fetchSubscription, loadSubscriptionUrl, xrayDisconnect } from '../lib/commands.js';
import { readStored } from '../lib/storage.js';
import { parseSubscription } from '../lib/subscription.js';

export const AUTO_CONNECT_PREFIX = 'Автоподключение';
export const LOAD_PREFIX = 'Не удалось восстановить подписку';

// Runs once when the root view is first shown: the core's state of the connection, the stored
// subscription, the server list and selection, and the optional connect at start-up. It works
// through the operations of `connection` (useConnection) and `subscription` (useSubscription).
// A connection the core runs (one it adopted from before) selects its server and is never
// connected again. Once the root view is gone it changes nothing.
export function useStartupBootstrap({ connection, subscription, autoConnect, setAppError }) {
  const latest = useRef({ connection, subscription, autoConnect, setAppError });
  const started = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    if (!started.current) {
      started.current = true;
      runStartup(latest.current, () => alive.current);
    }
    return () => {
      alive.current = false;
    };
  }, []);
}

async function runStartup({ connection, subscription, autoConnect, setAppError }, isAlive) {
  const when = (apply) => (...values) => {
    if (isAlive()) apply(...values);
  };

  const found = await connection.whenReady();
  const running = isRouted(found.state) && found.server !== null;

  let chosen;
  try {
    const url = await loadSubscriptionUrl();
    if (typeof url !== 'string' || url === '') return;
    when(subscription.setSubscriptionUrl)(url);
    when(subscription.setSubscriptionSaved)(true);
    const body = await fetchSubscription(url);
    const entries = parseSubscription(typeof body === 'string' ? body : '');
    const lastId = readStored('lastServerId');
    const adopted = running ? entryOfServer(entries, found.server) : null;
    chosen = (adopted?.id != null ? adopted : null) ?? entries.find((entry) => entry.id === lastId) ?? entries[0];
    if (!isAlive()) return;
    connection.setServers(entries);
    connection.selectServer(chosen.id);
  } catch (failure) {
    when(setAppError)(`${LOAD_PREFIX}: ${failureText(failure)}`);
    return;
  }

  // A connection the core runs, or a press of the connect button under way (or done), wins.
  const idle = ['disconnected', 'error'].includes(connection.stateNow().state);
  if (!autoConnect || running || !idle || !isAlive()) return;
  try {
    await connection.connect(chosen);
  } catch (failure) {
    await xrayDisconnect().catch(() => {});
    when(setAppError)(`${AUTO_CONNECT_PREFIX}: ${failureText(failure)}`);
  }
}
