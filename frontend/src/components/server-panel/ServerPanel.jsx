import { useState } from 'react';
import { Globe, Search, Star, Zap } from 'lucide-react';
import { pick } from '../../lib/i18n.js';
import { PanelFlag } from '../CountryFlag.jsx';
import { PANEL_TEXT } from './ServerPanel.text.js';

function latency(serverPings, id) {
  const value = id === undefined ? undefined : serverPings?.[id];
  return typeof value === 'number' ? value : '--';
}

// Entries whose "country city name" contains the query (case ignored, not trimmed).
export function filterServers(servers, query, favoritesOnly, favoriteServerIds) {
  const needle = String(query ?? '').toLowerCase();
  return servers.filter(
    (server) =>
      `${server.country ?? ''} ${server.city ?? ''} ${server.name ?? ''}`.toLowerCase().includes(needle) &&
      (!favoritesOnly || favoriteServerIds.includes(server.id)),
  );
}

export default function ServerPanel({
  languageMode = 'ru',
  servers = [],
  selectedId = null,
  query = '',
  setQuery,
  favoriteServerIds = [],
  toggleFavoriteServer,
  selectServer,
  serverPings = {},
}) {
  const t = pick(PANEL_TEXT, languageMode);
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const shown = servers.find((server) => server.id === selectedId) ?? servers[0] ?? null;
  const visible = filterServers(servers, query, favoritesOnly, favoriteServerIds);

  return (
    <aside className="premium-server-panel">
      <div className="location-header">
        <span>{t.header}</span>
        <div className="current-location">
          <div className="big-flag premium-flag">
            <PanelFlag country={shown?.country ?? ''} name={shown?.name ?? ''} />
          </div>
          <div className="location-info">
            <h1>{shown ? shown.country : t.noServer}</h1>
            <span>{shown?.name || shown?.city || 'Nerolan Premium Server'}</span>
            <small className="location-premium-name">{t.premiumNode}</small>
          </div>
        </div>
        <div className="route-status">
          <div className="smart-route">
            <i />
            <div>
              <strong>{t.routeTitle}</strong>
              <span>{t.routeLine}</span>
            </div>
          </div>
          <strong>
            {'⚡ '}
            {latency(serverPings, shown?.id)}
            {' ms'}
          </strong>
        </div>
      </div>

      <label className="server-search-premium">
        <Search size={16} />
        <input type="text" value={query} placeholder={t.search} onChange={(event) => setQuery?.(event.target.value)} />
      </label>

      <div className="quick-header">
        <span className="quick-title">{t.listTitle}</span>
        <div>
          <button type="button" className={`quick-location-tab${favoritesOnly ? '' : ' active'}`} onClick={() => setFavoritesOnly(false)}>
            {t.all}
          </button>
          <button type="button" className={`quick-location-tab${favoritesOnly ? ' active' : ''}`} onClick={() => setFavoritesOnly(true)}>
            <Star size={13} />
            {t.favorites}
          </button>
        </div>
      </div>

      <div className="premium-server-list compact">
        {visible.length === 0 ? (
          <div className="empty-favorites">
            <Star size={26} />
            <strong>{t.emptyTitle}</strong>
            <p>{t.emptyHint}</p>
          </div>
        ) : (
          visible.map((server) => {
            const favorite = favoriteServerIds.includes(server.id);
            return (
              <button
                type="button"
                key={server.id}
                data-server-id={server.id}
                className={`premium-location-card${server.id === selectedId ? ' active' : ''}`}
                onClick={() => selectServer?.(server.id)}
              >
                <div className="location-left">
                  <div className="small-flag">
                    <PanelFlag country={server.country ?? ''} name={server.name ?? ''} />
                  </div>
                  <span>
                    <strong>{server.country}</strong>
                    <em>{server.city || t.premiumNode}</em>
                    <small className="server-online">
                      {'● '}
                      {t.online}
                    </small>
                  </span>
                </div>
                <div className="location-right">
                  <span
                    className={favorite ? 'server-star star-active' : 'server-star'}
                    onClick={(event) => {
                      event.stopPropagation();
                      toggleFavoriteServer?.(server.id);
                    }}
                  >
                    <Star size={16} />
                  </span>
                  <span>
                    <Zap size={11} />
                    {latency(serverPings, server.id)}
                    {' ms'}
                  </span>
                </div>
              </button>
            );
          })
        )}
      </div>

      <div className="network-stats">
        <div>
          <strong>{servers.length}</strong>
          <span>{t.servers}</span>
        </div>
        <div>
          <strong>3</strong>
          <span>{t.countries}</span>
        </div>
        <div>
          <strong>99%</strong>
          <span>{t.uptime}</span>
        </div>
      </div>

      <button type="button" className="all-locations">
        <Globe size={18} />
        <div>
          <strong>{t.allLocations}</strong>
          <span>{t.network}</span>
        </div>
        <span className="all-locations-arrow">→</span>
      </button>
    </aside>
  );
}
