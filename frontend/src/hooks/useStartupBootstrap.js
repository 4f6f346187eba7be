import { useEffect, useRef } from 'react';
import {
  failureText,
  fetchSubscription,
  loadSubscriptionUrl,
  setKillSwitch,
  xrayConnect,
  xrayDisconnect,
  xrayStatus,
} from '../lib/commands.js';
import { readStored } from '../lib/storage.js';
import { parseSubscription } from '../lib/subscription.js';

export const AUTO_CONNECT_PREFIX = 'Автоподключение';
export const LOAD_PREFIX = 'Не удалось восстановить подписку';

// Runs once when the root view is first shown: the running connection, the stored
// subscription, the server list and selection, a first probe, and the optional connect
// (with the kill switch) at start-up. Once the root view is gone it changes nothing.
export function useStartupBootstrap(options) {
  const latest = useRef(options);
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

async function runStartup(options, isAlive) {
  const {
    autoConnectUi,
    killSwitchUi,
    setServers,
    selectServer,
    refreshPings,
    setSubscriptionUrl,
    setSubscriptionSaved,
    setStatus,
    statusNow,
    recordConnection,
    setKillSwitchActive,
    setAppError,
  } = options;
  const when = (apply) => (...values) => {
    if (isAlive()) apply(...values);
  };

  const running = await xrayStatus().then(
    (answer) => answer === true,
    () => false,
  );
  if (running) when(setStatus)('connected');

  let chosen;
  try {
    const url = await loadSubscriptionUrl();
    if (typeof url !== 'string' || url === '') return;
    when(setSubscriptionUrl)(url);
    when(setSubscriptionSaved)(true);
    const body = await fetchSubscription(url);
    const entries = parseSubscription(typeof body === 'string' ? body : '');
    const lastId = readStored('lastServerId');
    chosen = entries.find((entry) => entry.id === lastId) ?? entries[0];
    if (!isAlive()) return;
    setServers(entries);
    selectServer(chosen.id);
    refreshPings(entries);
  } catch (failure) {
    when(setAppError)(`${LOAD_PREFIX}: ${failureText(failure)}`);
    return;
  }

  // A press of the connect button that is already under way (or done) wins.
  const idle = statusNow ? ['disconnected', 'error'].includes(statusNow()) : true;
  if (!autoConnectUi || running || !idle || !isAlive()) return;
  setStatus('connecting');
  try {
    await xrayConnect(chosen.profile);
    if (killSwitchUi) {
      await setKillSwitch(true, chosen.profile.address, chosen.profile.port);
      when(setKillSwitchActive)(true);
    }
    if (!isAlive()) return;
    recordConnection(chosen);
    setStatus('connected');
  } catch (failure) {
    await xrayDisconnect().catch(() => {});
    if (!isAlive()) return;
    setStatus('error');
    setAppError(`${AUTO_CONNECT_PREFIX}: ${failureText(failure)}`);
  }
}
