import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Globe, Search, Star, Zap } from 'lucide-react';
import { PanelFlag } from '../../components/CountryFlag.jsx';
import { useText } from '../language/useLanguage.js';
import { usePings } from './usePings.js';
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

// Long lists are drawn as a window: only the cards near the visible part of the list exist,
// with spacers standing for the others. Cards in a long list keep their least height, so
// one pitch (card and gap, measured from the first card shown) places every card.
export const WINDOW_FROM = 80;
const OVERSCAN = 8;
const FALLBACK_PITCH = 68;
const FALLBACK_VIEW = 900;

export function cardWindow(count, scrollTop, viewHeight, pitch) {
  if (count <= WINDOW_FROM) return { start: 0, end: count };
  const first = Math.floor(Math.max(0, scrollTop) / pitch) - OVERSCAN;
  const last = Math.ceil((Math.max(0, scrollTop) + viewHeight) / pitch) + OVERSCAN;
  const start = Math.min(Math.max(0, first), Math.max(0, count - 1));
  return { start, end: Math.min(count, Math.max(start + 1, last)) };
}

function useCardWindow(count) {
  const listRef = useRef(null);
  const [view, setView] = useState({ scrollTop: 0, height: FALLBACK_VIEW, pitch: FALLBACK_PITCH, gap: 8 });
  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const card = list.querySelector('.premium-location-card');
    const gap = Number.parseFloat(getComputedStyle(list).rowGap) || 0;
    const cardHeight = card ? card.getBoundingClientRect().height : 0;
    const next = {
      scrollTop: list.scrollTop,
      height: list.clientHeight > 0 ? list.clientHeight : FALLBACK_VIEW,
      pitch: cardHeight > 0 ? cardHeight + gap : FALLBACK_PITCH,
      gap,
    };
    setView((current) =>
      current.scrollTop === next.scrollTop && current.height === next.height && current.pitch === next.pitch && current.gap === next.gap
        ? current
        : next,
    );
  }, []);
  useLayoutEffect(() => {
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure, count]);
  return { listRef, onScroll: measure, ...view, ...cardWindow(count, view.scrollTop, view.height, view.pitch) };
}

function Spacer({ cards, pitch, gap }) {
  if (cards <= 0) return null;
  return <div className="premium-server-spacer" aria-hidden="true" style={{ flex: 'none', height: `${cards * pitch - gap}px` }} />;
}

// Drawn again only when its values change (its props, the language, the probe figures, the
// last two read from the frame's providers): the root view redraws with every answer of the
// traffic counters, which leave the list alone. A card says "online" only for a server whose
// last probe cycle was answered; a server that stays silent or refuses says so.
// New figures draw only the cards that exist (long lists are drawn as a window of cards).
export default memo(function ServerPanel({
  servers = [],
  selectedId = null,
  query = '',
  setQuery,
  favoriteServerIds = [],
  toggleFavoriteServer,
  selectServer,
}) {
  const t = useText(PANEL_TEXT);
  const { serverPings } = usePings();
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const shown = servers.find((server) => server.id === selectedId) ?? servers[0] ?? null;
  // Not filtered again when only the figures change (at most once a frame during a probe cycle).
  const visible = useMemo(
    () => filterServers(servers, query, favoritesOnly, favoriteServerIds),
    [servers, query, favoritesOnly, favoriteServerIds],
  );
  const cards = useCardWindow(visible.length);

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

      <div className="premium-server-list compact" ref={cards.listRef} onScroll={cards.onScroll}>
        {visible.length === 0 ? (
          <div className="empty-favorites">
            <Star size={26} />
            <strong>{t.emptyTitle}</strong>
            <p>{t.emptyHint}</p>
          </div>
        ) : (
          <>
            <Spacer cards={cards.start} pitch={cards.pitch} gap={cards.gap} />
            {visible.slice(cards.start, cards.end).map((server) => {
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
                      {typeof serverPings?.[server.id] === 'number' ? (
                        <small className="server-online">
                          {'● '}
                          {t.online}
                        </small>
                      ) : (
                        <small className="server-offline">
                          {'● '}
                          {server.id in (serverPings ?? {}) ? t.noAnswer : '…'}
                        </small>
                      )}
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
            })}
            <Spacer cards={visible.length - cards.end} pitch={cards.pitch} gap={cards.gap} />
          </>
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
});
