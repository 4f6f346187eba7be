import { useCallback, useMemo, useRef, useState } from 'react';
import { pingServer } from '../lib/commands.js';
import { readStored, writeStored } from '../lib/storage.js';
import { useMounted } from './useMounted.js';

// The server list in memory, the selected server (stored as the last server), the
// favourites (stored as a list of ids) and a one-off latency probe of a whole list.
export function useServerList() {
  const [servers, setServerState] = useState([]);
  const [selectedId, setSelectedId] = useState(() => readStored('lastServerId'));
  const [favoriteServerIds, setFavoriteServerIds] = useState(() => readStored('favoriteServers'));
  // The list on screen, known at once (before the next render): probe answers for any
  // other list are dropped.
  const shownList = useRef(servers);
  const mounted = useMounted();

  const setServers = useCallback((list) => {
    shownList.current = list;
    setServerState(list);
  }, []);

  const selectServer = useCallback((id) => {
    const next = id ?? '';
    setSelectedId(next);
    writeStored('lastServerId', next);
  }, []);

  const toggleFavoriteServer = useCallback((id) => {
    setFavoriteServerIds((current) => {
      const next = current.includes(id) ? current.filter((item) => item !== id) : [...current, id];
      writeStored('favoriteServers', next);
      return next;
    });
  }, []);

  const refreshPings = useCallback(
    async (list) => {
      const pings = await Promise.all(
        list.map((entry) =>
          pingServer(entry.profile.address, entry.profile.port).then(
            (answer) => (typeof answer === 'number' ? answer : null),
            () => null,
          ),
        ),
      );
      if (!mounted.current || shownList.current !== list) return;
      setServers(list.map((entry, index) => ({ ...entry, ping: pings[index] })));
    },
    [setServers],
  );

  const selected = useMemo(() => servers.find((entry) => entry.id === selectedId) ?? null, [servers, selectedId]);

  return {
    servers,
    setServers,
    selectedId,
    selected,
    selectServer,
    favoriteServerIds,
    toggleFavoriteServer,
    refreshPings,
  };
}
