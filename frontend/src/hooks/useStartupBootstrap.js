import { useEffect, useRef } from 'react';
import { failureText, fetchSubscription, loadSubscriptionUrl, xrayDisconnect, xrayStatus } from '../lib/commands.js';
import { readStored } from '../lib/storage.js';
import { parseSubscription } from '../lib/subscription.js';

export const AUTO_CONNECT_PREFIX = 'Автоподключение';
export const LOAD_PREFIX = 'Не удалось восстановить подписку';

// Runs once when the root view is first shown: the running connection, the stored
// subscription, the server list and selection, a first probe, and the optional connect at
// start-up. It works through the hooks' own operations: `connection` (useVpnConnection),
// `serverList` (useServerList) and `subscription` (useSubscription); the start-up connect is
// the connection's own connect, so whatever follows a connect (the kill switch) follows it
// too. Once the root view is gone it changes nothing.
export function useStartupBootstrap({ connection, serverList, subscription, autoConnectUi, setAppError }) {
  const latest = useRef({ connection, serverList, subscription, autoConnectUi, setAppError });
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

async function runStartup({ connection, serverList, subscription, autoConnectUi, setAppError }, isAlive) {
  const when = (apply) => (...values) => {
    if (isAlive()) apply(...values);
  };

  const running = await xrayStatus().then(
    (answer) => answer === true,
    () => false,
  );
  if (running) when(connection.setStatus)('connected');

  let chosen;
  try {
    const url = await loadSubscriptionUrl();
    if (typeof url !== 'string' || url === '') return;
    when(subscription.setSubscriptionUrl)(url);
    when(subscription.setSubscriptionSaved)(true);
    const body = await fetchSubscription(url);
    const entries = parseSubscription(typeof body === 'string' ? body : '');
    const lastId = readStored('lastServerId');
    chosen = entries.find((entry) => entry.id === lastId) ?? entries[0];
    if (!isAlive()) return;
    serverList.setServers(entries);
    serverList.selectServer(chosen.id);
  } catch (failure) {
    when(setAppError)(`${LOAD_PREFIX}: ${failureText(failure)}`);
    return;
  }

  // A connection found running is taken to be to the chosen server, the only one known, so
  // that the kill switch can be aimed at it; a press of the button meanwhile wins.
  if (running) {
    if (connection.statusNow() === 'connected') connection.recordConnection(chosen);
    return;
  }

  // A press of the connect button that is already under way (or done) wins.
  const idle = ['disconnected', 'error'].includes(connection.statusNow());
  if (!autoConnectUi || !idle || !isAlive()) return;
  try {
    await connection.connect(chosen);
  } catch (failure) {
    await xrayDisconnect().catch(() => {});
    when(setAppError)(`${AUTO_CONNECT_PREFIX}: ${failureText(failure)}`);
  }
}
