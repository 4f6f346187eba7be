import { CloudDownload, RefreshCw } from 'lucide-react';
import { useText } from '../language/useLanguage.js';
import { UPDATE_TEXT } from './UpdateRow.text.js';

function stateText(t, row, versionText) {
  switch (row.state) {
    case 'checking':
      return t.checking;
    case 'latest':
      return t.latest;
    case 'available':
      return row.version;
    case 'downloading':
      return `${row.percent}%`;
    case 'installing':
      return t.installing;
    case 'error':
      return t.failed;
    default:
      return versionText;
  }
}

// The update row of the information card, and the error line below it.
export function UpdateRow({ versionText, row, onCheck, onInstall }) {
  const t = useText(UPDATE_TEXT);
  const checking = row.state === 'checking';
  const button =
    row.state === 'available' ? (
      <button type="button" className="settings-update-button install" onClick={onInstall}>
        <CloudDownload size={14} />
        {t.install}
      </button>
    ) : (
      <button
        type="button"
        className="settings-update-button"
        disabled={checking || row.state === 'downloading' || row.state === 'installing'}
        onClick={onCheck}
      >
        <RefreshCw size={14} className={checking ? 'spin' : undefined} />
        {checking ? t.checking : t.check}
      </button>
    );
  return (
    <>
      <div className="settings-update-row">
        <span className="settings-row-icon">
          <CloudDownload size={17} />
        </span>
        <span className="settings-update-title">{t.title}</span>
        <span className="settings-update-state">{stateText(t, row, versionText)}</span>
        {button}
      </div>
      {row.state === 'error' && row.error !== '' ? <div className="settings-update-error">{row.error}</div> : null}
    </>
  );
}

// The overlay over the page while an update downloads or installs.
export function UpdateOverlay({ versionText, row }) {
  const t = useText(UPDATE_TEXT);
  if (row.state !== 'downloading' && row.state !== 'installing') return null;
  const installing = row.state === 'installing';
  return (
    <div className="nero-update-overlay">
      <div className="nero-update-modal" role="dialog" aria-modal="true" aria-labelledby="nero-update-title">
        <div className="nero-update-icon">
          <CloudDownload size={28} />
        </div>
        <h2 id="nero-update-title">{installing ? t.installing : t.downloading}</h2>
        <p>{installing ? t.restarts : `${versionText} → ${row.version}`}</p>
        <div className="nero-update-progress-track">
          <div className="nero-update-progress-fill" style={{ width: `${installing ? 100 : row.percent}%` }} />
        </div>
        <div className="nero-update-progress-meta">
          <span>{installing ? t.installing : `${row.percent}%`}</span>
          <span>Nerolan</span>
        </div>
      </div>
    </div>
  );
}
