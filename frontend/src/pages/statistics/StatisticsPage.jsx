import {
  Activity,
  ChartColumn,
  CircleGauge,
  Clock3,
  CloudDownload,
  Download,
  Gauge,
  Info,
  Timer,
  Upload,
  Wifi,
} from 'lucide-react';
import CountryFlag from '../../components/CountryFlag.jsx';
import PageTitle from '../../components/PageTitle.jsx';
import { useConnection } from '../../features/connection/useConnection.js';
import { useLanguage, useText } from '../../features/language/useLanguage.js';
import { usePings } from '../../features/servers/usePings.js';
import { useTraffic } from '../../features/traffic/useTraffic.js';
import { HISTORY_LIMIT } from '../../features/traffic/useConnectionHistory.js';
import { formatBytes } from '../../lib/format.js';
import { clock, connectedAtLabel, oneDecimal, topServers, totalTimeText, trafficSplit, weekBars } from './statistics.js';
import { exportStatisticsCsv } from './statisticsCsv.js';
import { STATISTICS_TEXT } from './StatisticsPage.text.js';

const placeLine = (record) => record.city || record.country || '—';

function SummaryCard({ color, icon: Icon, label, value, connected, t }) {
  return (
    <div className="statistics-summary-card">
      <div className={`statistics-summary-icon ${color}`}>
        <Icon size={26} />
      </div>
      <div>
        <span>{label}</span>
        <strong>{value}</strong>
        <small>
          {connected ? <b className="live">● LIVE</b> : <b>● OFFLINE</b>} {connected ? t.liveUpdate : t.vpnOff}
        </small>
      </div>
    </div>
  );
}

// A card of the page: its header line with the title (and what stands beside it), then the body.
function Card({ className, title, extra, children }) {
  return (
    <div className={`statistics-card ${className}`}>
      <div className="statistics-card-header">
        <span>{title}</span>
        {extra}
      </div>
      {children}
    </div>
  );
}

function TrafficChart({ dailyTraffic, t }) {
  const { labels, days } = weekBars(dailyTraffic, t.days);
  return (
    <Card
      className="statistics-traffic-card"
      title={t.trafficDays}
      extra={
        <div className="statistics-chart-legend">
          <span>
            <i className="download" />
            {t.downloaded}
          </span>
          <span>
            <i className="upload" />
            {t.uploaded}
          </span>
        </div>
      }
    >
      <div className="statistics-traffic-chart">
        <div className="statistics-traffic-y-axis">
          <small>GB</small>
          {labels.map((label, index) => (
            <span key={index}>{label}</span>
          ))}
        </div>
        <div className="statistics-traffic-chart-area">
          {[1, 2, 3, 4].map((line) => (
            <i key={line} className={`statistics-traffic-grid-line line-${line}`} />
          ))}
          <div className="statistics-traffic-bars">
            {days.map((day) => (
              <div key={day.key} className="statistics-traffic-day">
                <div className="statistics-traffic-column">
                  <i className="statistics-traffic-bar upload" style={{ height: `${day.uploadPx}px` }} />
                  <i className="statistics-traffic-bar download" style={{ height: `${day.downloadPx}px` }} />
                </div>
                <div className="statistics-traffic-tooltip">
                  <strong>{day.label}</strong>
                  <span>
                    {t.downloaded}: {day.downloadGb.toFixed(2)} GB
                  </span>
                  <span>
                    {t.uploaded}: {day.uploadGb.toFixed(2)} GB
                  </span>
                </div>
                <span>{day.label}</span>
              </div>
            ))}
          </div>
        </div>
      </div>
    </Card>
  );
}

function TrafficDistribution({ downloadedBytes, uploadedBytes, formatBytes, t }) {
  const split = trafficSplit(downloadedBytes, uploadedBytes);
  return (
    <Card className="traffic-distribution-card" title={t.distribution}>
      <div className="traffic-distribution-content">
        <div className="traffic-donut" style={{ background: split.ring }}>
          <div className="traffic-donut-hole">
            <strong>{formatBytes(split.total)}</strong>
            <span>{t.total}</span>
          </div>
        </div>
        <div className="traffic-distribution-list">
          <div>
            <i className="green" />
            <div>
              <b>{t.downloaded}</b>
              <small>{formatBytes(split.received)}</small>
            </div>
            <strong>{split.receivedShare.toFixed(1)}%</strong>
          </div>
          <div>
            <i className="purple" />
            <div>
              <b>{t.uploaded}</b>
              <small>{formatBytes(split.sent)}</small>
            </div>
            <strong>{split.sentShare.toFixed(1)}%</strong>
          </div>
        </div>
      </div>
    </Card>
  );
}

function TopServers({ history, t }) {
  const rows = topServers(history, t.unknownServer);
  const most = Math.max(1, rows[0]?.connections ?? 0);
  return (
    <Card className="statistics-server-card" title={t.topServers}>
      {rows.length === 0 ? (
        <div className="statistics-history-empty">{t.noServerStats}</div>
      ) : (
        <div className="statistics-server-list">
          {rows.map((row, index) => (
            <div key={row.key} className="statistics-server-row">
              <span className="statistics-rank">{index + 1}</span>
              <span className="statistics-flag">
                <CountryFlag country={row.country} name={row.name} />
              </span>
              <div className="statistics-server-name">
                <strong>{row.name}</strong>
                <small>{placeLine(row)}</small>
              </div>
              <div className="statistics-server-progress">
                <div style={{ width: `${(row.connections / most) * 100}%` }} />
              </div>
              <span className="statistics-server-usage">
                {row.connections} {t.connectionsShort}
              </span>
            </div>
          ))}
        </div>
      )}
    </Card>
  );
}

function RecentConnections({ history, connected, currentSessionSeconds, languageMode, t }) {
  const rows = (Array.isArray(history) ? history : []).slice(0, HISTORY_LIMIT);
  return (
    <Card className="statistics-history-card" title={t.recentConnections}>
      {rows.length === 0 ? (
        <div className="statistics-history-empty">{t.noHistory}</div>
      ) : (
        <div className="statistics-history-list">
          {rows.map((record, index) => {
            const finished = record.durationSeconds > 0;
            const live = !finished && index === 0 && connected;
            const seconds = finished ? record.durationSeconds : live ? currentSessionSeconds : 0;
            return (
              <div key={`${record.id}-${index}`} className="statistics-history-row">
                <span className="statistics-rank">{index + 1}</span>
                <span className="statistics-flag">
                  <CountryFlag country={record.country} name={record.server} />
                </span>
                <div className="statistics-history-server">
                  <strong>{record.server}</strong>
                  <small>{placeLine(record)}</small>
                </div>
                <div className="statistics-history-state">
                  <strong>{live ? t.connected : t.completed}</strong>
                  <small>{connectedAtLabel(record.connectedAt, languageMode, t)}</small>
                </div>
                <span className="statistics-history-time">{clock(seconds)}</span>
              </div>
            );
          })}
        </div>
      )}
    </Card>
  );
}

function StatBox({ icon: Icon, label, value, unit, chart }) {
  return (
    <div className="connection-stat-box">
      <div className="connection-stat-heading">
        <Icon size={17} />
        <span>{label}</span>
      </div>
      <strong>
        {value}
        <small>{unit}</small>
      </strong>
      <div className={`mini-chart ${chart}`}>
        <i />
      </div>
    </div>
  );
}

// The statistics page: lifetime totals, the last seven days, the traffic split, the top
// servers, the recent connections, the current speeds and the CSV export.
export default function StatisticsPage() {
  const t = useText(STATISTICS_TEXT);
  const { languageMode } = useLanguage();
  const { up: connected, shownServer } = useConnection();
  const traffic = useTraffic();
  const { serverPings, serverPacketLoss } = usePings();
  const { downloadMbps, uploadMbps, dailyTraffic, totalConnections, connectionHistory } = traffic;
  const downloadedBytes = traffic.totalDownloadedBytes;
  const uploadedBytes = traffic.totalUploadedBytes;
  const sessionSeconds = traffic.totalSessionSeconds;
  const currentSessionSeconds = traffic.sessionSeconds;
  const shownId = shownServer?.id;
  const selectedPing = shownId != null ? (serverPings[shownId] ?? null) : null;
  const selectedPacketLoss = shownId != null ? (serverPacketLoss[shownId] ?? null) : null;
  const ping = typeof selectedPing === 'number' && Number.isFinite(selectedPing) ? String(Math.round(selectedPing)) : '—';

  const exportCsv = () => {
    exportStatisticsCsv(
      { downloadedBytes, uploadedBytes, sessionSeconds, totalConnections, dailyTraffic, connectionHistory, formatBytes },
      { title: t.exportTitle },
    ).catch((error) => console.error('STATISTICS EXPORT ERROR:', error));
  };

  return (
    <section className="statistics-page">
      <PageTitle className="statistics-title" icon={<ChartColumn size={28} />} title={t.title} subtitle={t.subtitle} />

      <div className="statistics-summary-grid">
        <SummaryCard color="green" icon={Download} label={t.downloadedTotal} value={formatBytes(downloadedBytes)} connected={connected} t={t} />
        <SummaryCard color="purple" icon={Upload} label={t.uploadedTotal} value={formatBytes(uploadedBytes)} connected={connected} t={t} />
        <SummaryCard color="violet" icon={Clock3} label={t.totalTime} value={totalTimeText(sessionSeconds, t)} connected={connected} t={t} />
        <SummaryCard color="blue" icon={Activity} label={t.totalConnections} value={totalConnections} connected={connected} t={t} />
      </div>

      <div className="statistics-main-grid">
        <TrafficChart dailyTraffic={dailyTraffic} t={t} />
        <TrafficDistribution downloadedBytes={downloadedBytes} uploadedBytes={uploadedBytes} formatBytes={formatBytes} t={t} />
      </div>

      <div className="statistics-lower-grid">
        <TopServers history={connectionHistory} t={t} />
        <RecentConnections
          history={connectionHistory}
          connected={connected}
          currentSessionSeconds={currentSessionSeconds}
          languageMode={languageMode}
          t={t}
        />
        <Card className="connection-stats-card" title={t.connectionStats}>
          <div className="connection-stats-grid">
            <StatBox icon={Wifi} label={t.avgDownload} value={oneDecimal(downloadMbps, '0.0')} unit=" Mbps" chart="green-chart" />
            <StatBox icon={Gauge} label={t.avgUpload} value={oneDecimal(uploadMbps, '0.0')} unit=" Mbps" chart="purple-chart" />
            <StatBox icon={CircleGauge} label={t.packetLoss} value={oneDecimal(selectedPacketLoss, '—')} unit="%" chart="green-chart second" />
            <StatBox icon={Timer} label={t.ping} value={ping} unit=" ms" chart="purple-chart second" />
          </div>
        </Card>
      </div>

      <div className="statistics-footer">
        <div className="statistics-footer-icon">
          <Info size={22} />
        </div>
        <div className="statistics-footer-copy">
          <strong>{t.realtimeTitle}</strong>
          <span>{t.realtimeSub}</span>
        </div>
        <button type="button" onClick={exportCsv}>
          <CloudDownload size={17} />
          {t.exportData}
        </button>
      </div>
    </section>
  );
}
