// The right-hand server panel: the full panel (location, search, tabs, favourites, flags
// and latency) fills this slot. Until then it lists the servers to pick from.
export default function ServerPanel({ servers, selectedId, selectServer }) {
  return (
    <div className="premium-server-panel">
      <div className="premium-server-list">
        {servers.map((server) => (
          <button
            key={server.id}
            type="button"
            className={server.id === selectedId ? 'premium-location-card active' : 'premium-location-card'}
            onClick={() => selectServer(server.id)}
          >
            <span className="location-left">
              <span>
                <strong>{server.country}</strong>
                <small>{server.name}</small>
              </span>
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}
