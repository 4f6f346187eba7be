import { useCallback, useMemo, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage.js';

// The server list in memory, the selected server (stored as the last server) and the
// favourites (stored as a list of ids). Latency is the probe cycle's (useServerPings), which
// starts at once for a new list: no separate probe of the whole list goes beside it.
export function useServerList() {
  const [servers, setServers] = useState([]);
  const [selectedId, setSelectedId] = useState(() => readStored('lastServerId'));
  const [favoriteServerIds, setFavoriteServerIds] = useState(() => readStored('favoriteServers'));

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

  const selected = useMemo(() => servers.find((entry) => entry.id === selectedId) ?? null, [servers, selectedId]);

  return {
    servers,
    setServers,
    selectedId,
    selected,
    selectServer,
    favoriteServerIds,
    toggleFavoriteServer,
  };
}
