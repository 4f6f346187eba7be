import { useCallback, useState } from 'react';
import { deleteSubscriptionUrl, fetchSubscription, failureText, saveSubscriptionUrl } from '../lib/commands.js';
import { PAGES } from '../lib/i18n.js';
import { removeStored } from '../lib/storage.js';
import { readSubscription, tooManyServersMessage } from '../lib/subscription.js';
import { useMounted } from './useMounted.js';

export const EMPTY_LINK_MESSAGE = 'Вставьте ссылку подписки.';

// The link box of the settings page: import (download, parse, show, store) and removal.
// A subscription longer than the interface keeps is cut, and `setNotice` (the frame's
// message line) says how many servers it held.
export function useSubscription({ setServers, selectServer, setTab, setNotice = () => {} }) {
  const [subscriptionUrl, setSubscriptionUrl] = useState('');
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState('');
  const [subscriptionSaved, setSubscriptionSaved] = useState(false);
  const mounted = useMounted();
  const ifMounted = (apply) => (...values) => {
    if (mounted.current) apply(...values);
  };

  const importSubscription = useCallback(async () => {
    setError('');
    const url = subscriptionUrl.trim();
    if (!url) {
      setError(EMPTY_LINK_MESSAGE);
      return;
    }
    setImporting(true);
    try {
      const body = await fetchSubscription(url);
      const { entries, total, dropped } = readSubscription(typeof body === 'string' ? body : '');
      if (!mounted.current) return;
      // Only a list that was read and kept within bounds gets its link stored, so a
      // subscription the interface cannot hold is not loaded again at the next start.
      if (dropped > 0) setNotice(tooManyServersMessage(total, entries.length));
      setServers(entries);
      selectServer(entries[0].id);
      setTab(PAGES.home);
      await saveSubscriptionUrl(url);
      ifMounted(setSubscriptionSaved)(true);
    } catch (failure) {
      ifMounted(setError)(failureText(failure));
    } finally {
      ifMounted(setImporting)(false);
    }
  }, [subscriptionUrl, setServers, selectServer, setTab, setNotice]);

  const forgetSubscription = useCallback(async () => {
    try {
      await deleteSubscriptionUrl();
    } catch (failure) {
      ifMounted(setError)(failureText(failure));
      return;
    }
    if (!mounted.current) return;
    setSubscriptionSaved(false);
    setSubscriptionUrl('');
    setServers([]);
    selectServer('');
    removeStored('lastServerId');
    setError('');
  }, [setServers, selectServer]);

  return {
    subscriptionUrl,
    setSubscriptionUrl,
    importing,
    error,
    subscriptionSaved,
    setSubscriptionSaved,
    importSubscription,
    forgetSubscription,
  };
}
