import { LockKeyhole, Network, RefreshCw, Settings } from 'lucide-react';
import { pick } from '../../lib/i18n.js';
import AccountCard from './AccountCard.jsx';
import SettingsRow from './SettingsRow.jsx';
import { SETTINGS_TEXT } from './SettingsPage.text.js';
import SettingsToggle from './SettingsToggle.jsx';
import SubscriptionBox from './SubscriptionBox.jsx';

// The settings page. The network card (with the subscription link) stands; the general,
// security, notification, folder, account and information cards join it in the grid.
export default function SettingsPage(props) {
  const { languageMode, killSwitchActive, killSwitchUi, toggleKillSwitch, killSwitchBusy, autoConnectUi, setAutoConnectUi } =
    props;
  const t = pick(SETTINGS_TEXT, languageMode);
  const killSwitchLine = killSwitchActive ? t.killSwitchActive : killSwitchUi ? t.killSwitchWaiting : t.killSwitchOff;
  return (
    <div className="settings-premium-page">
      <header className="settings-premium-heading">
        <span className="settings-premium-heading-icon">
          <Settings size={27} />
        </span>
        <div>
          <h1>{t.title}</h1>
          <p>{t.subtitle}</p>
        </div>
      </header>

      <div className="settings-premium-grid">
        <section className="settings-premium-card">
          <div className="settings-premium-card-title">{t.networkCard}</div>
          <SettingsRow
            icon={<Network size={17} />}
            title={t.protocol}
            subtitle={t.protocolLine}
            end={<span className="settings-value-pill">VLESS / Xray</span>}
          />
          <SettingsRow
            icon={<RefreshCw size={17} />}
            title={t.autoConnect}
            subtitle={t.autoConnectLine}
            end={<SettingsToggle enabled={autoConnectUi} label={t.autoConnect} onClick={() => setAutoConnectUi(!autoConnectUi)} />}
          />
          <SettingsRow
            icon={<LockKeyhole size={17} />}
            title="Kill Switch"
            subtitle={killSwitchLine}
            end={
              <SettingsToggle enabled={killSwitchUi} label="Kill Switch" disabled={killSwitchBusy} onClick={toggleKillSwitch} />
            }
          />
          <SubscriptionBox {...props} />
        </section>
        <AccountCard languageMode={languageMode} onLogout={props.onLogout} />
      </div>
    </div>
  );
}
