import { Shield, ShieldAlert, Zap } from 'lucide-react';
import CountryFlag from '../../components/CountryFlag.jsx';
import { chartPaths } from '../../lib/chart.js';
import { formatBytes, formatMbps } from '../../lib/format.js';
import { cx } from '../../lib/cx.js';
import { useAutostart } from '../../features/autostart/useAutostart.js';
import ConnectButton from '../../features/connection/ConnectButton.jsx';
import { CONNECTION_TEXT, phaseLine, phaseWord } from '../../features/connection/connection.text.js';
import { useConnection } from '../../features/connection/useConnection.js';
import { KILL_SWITCH_TEXT } from '../../features/kill-switch/killSwitch.text.js';
import { useText } from '../../features/language/useLanguage.js';
import { usePings } from '../../features/servers/usePings.js';
import { useTrafficFigures } from '../../features/traffic/useTraffic.js';
import { HOME_TEXT } from './HomePage.text.js';

export function TrafficChart({ history }) {
  const { line, area, active } = chartPaths(history);
  return (
    <svg className="traffic-svg" viewBox="0 0 100 36" preserveAspectRatio="none" aria-hidden="true">
      <defs>
        <linearGradient id="trafficLineGradient" x1="0%" y1="0%" x2="100%" y2="0%">
          <stop offset="0%" stopColor="#4ddcff" />
          <stop offset="45%" stopColor="#7b5cff" />
          <stop offset="100%" stopColor="#c64cff" />
        </linearGradient>
        <linearGradient id="trafficAreaGradient" x2="0%" y2="100%">
          <stop offset="0%" stopColor="#8b55ff" stopOpacity="0.30" />
          <stop offset="65%" stopColor="#6b4cff" stopOpacity="0.08" />
          <stop offset="100%" stopColor="#6b4cff" stopOpacity="0" />
        </linearGradient>
        <filter id="trafficGlow" x="-30%" y="-100%" width="160%" height="300%">
          <feGaussianBlur stdDeviation="1.4" result="blur" />
          <feMerge>
            <feMergeNode in="blur" />
            <feMergeNode in="SourceGraphic" />
          </feMerge>
        </filter>
      </defs>
      <path className="traffic-area-path" d={area} />
      <path className="traffic-line-path" d={line} />
      {active ? (
        <>
          <path className="traffic-area-path" d={area} />
          <path className="traffic-line-path" d={line} />
        </>
      ) : (
        <path className="traffic-idle-line" d="M 0 18 L 100 18" />
      )}
    </svg>
  );
}

function ToggleCard({ enabled, busy, onToggle, icon, title, line }) {
  return (
    <button type="button" className={cx('toggle-card', enabled && 'enabled', busy && 'busy')} disabled={busy} onClick={() => onToggle?.()}>
      <span className="toggle-icon">{icon}</span>
      <span className="toggle-copy">
        <strong>{title}</strong>
        <span>{line}</span>
      </span>
      <span className={cx('toggle-switch', enabled && 'on')}>
        <span />
      </span>
    </button>
  );
}

export default function HomePage() {
  const t = useText(HOME_TEXT, CONNECTION_TEXT, KILL_SWITCH_TEXT);
  const { downloadedBytes, uploadedBytes, downloadMbps, uploadMbps, trafficHistory } = useTrafficFigures();
  const { windowsAutostart, toggleWindowsAutostart, autostartBusy } = useAutostart();
  const { serverPings } = usePings();
  const { phase, cause, shownServer, killSwitchWanted, toggleKillSwitch, killSwitchBusy } = useConnection();
  const connected = phase === 'connected';
  const warning = phase === 'no_link' || phase === 'error';

  // The last probe cycle's figure of the server shown: a number only when it answered.
  const ping = shownServer?.id != null ? serverPings[shownServer.id] : undefined;
  const title = connected ? t.titleOn : (t[phaseWord(phase)] ?? t.titleOff);
  const line = connected ? t.lineOn : (phaseLine(phase, cause, t) ?? t.lineOff);

  return (
    <div className="dashboard">
      <section className={cx('status-card', connected && 'connected', phase === 'no_link' && 'no-link', phase === 'error' && 'failed')}>
        <div className="status-orbit" />
        <div className="status-main">
          <div className="status-emblem">{warning ? <ShieldAlert /> : <Shield />}</div>
          <div className="status-copy">
            <span className="status-label">{t.statusLabel}</span>
            <div className={cx('status-title', warning ? 'is-warning' : connected ? 'is-online' : 'is-offline')}>
              <i />
              <h1>{title}</h1>
            </div>
            <p className={warning ? 'status-cause' : undefined}>{line}</p>
          </div>
        </div>
        <div className="status-meta">
          {['AES-256', 'TUN', 'VLESS'].map((chip) => (
            <span className="status-chip" key={chip}>
              <i />
              {chip}
            </span>
          ))}
        </div>
      </section>

      <ConnectButton />

      <section className={cx('selected-server-card', connected && 'is-connected')}>
        <div className="selected-server-glow" />
        <div className="selected-server-top">
          <div className="selected-flag-wrap">
            <CountryFlag country={shownServer?.country ?? ''} name={shownServer?.name ?? ''} />
          </div>
          <div className="selected-server-copy">
            <span className="selected-caption">{t.caption}</span>
            <h2>{shownServer?.name || t.noServer}</h2>
            <span className="selected-online">
              <i />
              {typeof ping === 'number' ? 'ONLINE' : 'OFFLINE'}
            </span>
          </div>
          <div className="selected-server-side">
            <div className="selected-ping">
              <span className="ping-bolt">⚡</span>
              <strong>{typeof ping === 'number' ? ping : '--'}</strong>
              <span className="ping-ms">ms</span>
            </div>
          </div>
        </div>
        <div className="selected-server-bottom">
          <div className="server-detail">
            <span>{t.protocol}</span>
            <strong>VLESS</strong>
          </div>
          <div className="server-detail">
            <span>{t.route}</span>
            <strong>Smart Route</strong>
          </div>
          <div className="server-detail good">
            <span>{t.protection}</span>
            <strong className="good">AES-256</strong>
          </div>
        </div>
      </section>

      <div className="quick-controls">
        <ToggleCard
          enabled={killSwitchWanted}
          busy={killSwitchBusy}
          onToggle={toggleKillSwitch}
          icon={<Shield />}
          title="Kill Switch"
          line={t.killSwitchToggleLine}
        />
        <ToggleCard
          enabled={windowsAutostart}
          busy={autostartBusy}
          onToggle={toggleWindowsAutostart}
          icon={<Zap />}
          title={t.autostartTitle}
          line={t.autostartLine}
        />
      </div>

      <section className="traffic-card">
        <div className="traffic-chart-block">
          <div className="traffic-title-row">
            <div>
              <h3>{t.chartTitle}</h3>
              <p>{t.chartLine}</p>
            </div>
            <span className="live-dot">
              <i />
              LIVE
            </span>
          </div>
          <div className="traffic-chart">
            <TrafficChart history={trafficHistory} />
          </div>
        </div>
        <div className="speed-side">
          <div className="speed-card download">
            <span className="speed-icon">↓</span>
            <div className="speed-info">
              <span>{t.download}</span>
              <strong>
                {formatMbps(downloadMbps)}
                <small> Mbps</small>
              </strong>
              <em>{formatBytes(downloadedBytes)}</em>
            </div>
          </div>
          <div className="speed-card upload">
            <span className="speed-icon">↑</span>
            <div className="speed-info">
              <span>{t.upload}</span>
              <strong>
                {formatMbps(uploadMbps)}
                <small> Mbps</small>
              </strong>
              <em>{formatBytes(uploadedBytes)}</em>
            </div>
          </div>
        </div>
      </section>
    </div>
  );
}
