import { useEffect, useState } from 'react';
import {
  Bell,
  Check,
  Earth,
  ExternalLink,
  FolderOpen,
  Info,
  Languages,
  LockKeyhole,
  Mail,
  Moon,
  Network,
  Power,
  RefreshCw,
  Rocket,
  RotateCcw,
  Settings,
  ShieldCheck,
  Volume2,
} from 'lucide-react';
import PageTitle from '../../components/PageTitle.jsx';
import { useAutostart } from '../../features/autostart/useAutostart.js';
import { KILL_SWITCH_TEXT } from '../../features/kill-switch/killSwitch.text.js';
import { useLanguage, useText } from '../../features/language/useLanguage.js';
import { appConfigDir, appDataDir, getVersion, openPath, openUrl, serviceUrl } from '../../lib/native.js';
import AccountCard from './AccountCard.jsx';
import NeroSelect from './NeroSelect.jsx';
import SettingsRow from './SettingsRow.jsx';
import { CONSOLE_TEXT, FALLBACK_VERSION, LANGUAGE_OPTIONS, SETTINGS_TEXT } from './SettingsPage.text.js';
import SettingsToggle from './SettingsToggle.jsx';
import SubscriptionBox from './SubscriptionBox.jsx';
import { UpdateOverlay, UpdateRow } from '../../features/update/UpdateRow.jsx';
import { useOwnSettings } from './useOwnSettings.js';
import { useUpdateRow } from '../../features/update/useUpdateRow.js';
import { useConnection } from '../../features/connection/useConnection.js';

// The application version, "..." until the shell answers.
function useVersionText() {
  const [version, setVersion] = useState('...');
  useEffect(() => {
    let live = true;
    getVersion().then(
      (answer) => live && setVersion(typeof answer === 'string' && answer !== '' ? answer : FALLBACK_VERSION),
      () => live && setVersion(FALLBACK_VERSION),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

// The service's base address without a trailing "/", "" until the shell answers.
function useServiceBase() {
  const [base, setBase] = useState('');
  useEffect(() => {
    let live = true;
    serviceUrl().then(
      (url) => live && setBase(String(url).replace(/\/+$/, '')),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return base;
}

function openFolder(folderPath, consoleText) {
  Promise.resolve()
    .then(folderPath)
    .then((path) => openPath(path))
    .catch((error) => console.error(consoleText, error));
}

function openWebsite() {
  Promise.resolve()
    .then(serviceUrl)
    .then((url) => openUrl(String(url).replace(/\/+$/, '')))
    .catch((error) => console.error(CONSOLE_TEXT.website, error));
}

const Card = ({ title, children }) => (
  <section className="settings-premium-card">
    <div className="settings-premium-card-title">{title}</div>
    {children}
  </section>
);

// The page "Настройки": its cards, the update overlay and the footer. Every change takes
// effect and is stored at once.
export default function SettingsPage({ subscription, autoConnect, setAutoConnect, themeMode, setThemeMode, onLogout }) {
  const t = useText(SETTINGS_TEXT, KILL_SWITCH_TEXT);
  const { languageMode, setLanguageMode } = useLanguage();
  const { windowsAutostart, toggleWindowsAutostart, autostartBusy } = useAutostart();
  const { killSwitchActive, killSwitchWanted, toggleKillSwitch, killSwitchBusy, resetBusy, emergencyKillSwitchReset } = useConnection();
  const own = useOwnSettings();
  const [openMenu, setOpenMenu] = useState(null);
  const versionText = useVersionText();
  const base = useServiceBase();
  const { row, check, install } = useUpdateRow();

  const toggleMenu = (name) => setOpenMenu((open) => (open === name ? null : name));
  const choose = (apply) => (value) => {
    apply(value);
    setOpenMenu(null);
  };
  const themeOptions = [
    { value: 'dark', label: t.themeDark },
    { value: 'system', label: t.themeSystem },
  ];
  const killSwitchLine = killSwitchActive ? t.killSwitchRowActive : killSwitchWanted ? t.killSwitchRowWaiting : t.killSwitchRowOff;

  const resetSettings = () => {
    own.resetOwn();
    setLanguageMode('ru');
    setThemeMode?.('dark');
  };

  return (
    <div className="settings-premium-page">
      <PageTitle className="settings-premium-heading" icon={<Settings size={27} />} title={t.title} subtitle={t.subtitle} />

      <div className="settings-premium-grid">
        <Card title={t.generalCard}>
          <SettingsRow
            icon={<Rocket size={17} />}
            title={t.autostart}
            subtitle={t.autostartLine}
            end={
              <SettingsToggle
                enabled={Boolean(windowsAutostart)}
                label={t.autostart}
                disabled={Boolean(autostartBusy)}
                onClick={() => toggleWindowsAutostart?.()}
              />
            }
          />
          <SettingsRow
            icon={<Power size={17} />}
            title={t.tray}
            subtitle={t.trayLine}
            end={<SettingsToggle enabled={own.minimizeToTray} label={t.tray} onClick={() => own.flip('minimizeToTray')} />}
          />
          <SettingsRow
            icon={<Languages size={17} />}
            title={t.language}
            subtitle={t.languageLine}
            end={
              <NeroSelect
                label={t.language}
                open={openMenu === 'language'}
                onToggle={() => toggleMenu('language')}
                options={LANGUAGE_OPTIONS}
                current={languageMode === 'en' ? 'en' : 'ru'}
                onChoose={choose((value) => setLanguageMode(value))}
              />
            }
          />
          <SettingsRow
            icon={<Moon size={17} />}
            title={t.theme}
            subtitle={t.themeLine}
            end={
              <NeroSelect
                label={t.theme}
                open={openMenu === 'theme'}
                onToggle={() => toggleMenu('theme')}
                options={themeOptions}
                current={themeMode === 'system' ? 'system' : 'dark'}
                onChoose={choose((value) => setThemeMode?.(value))}
              />
            }
          />
        </Card>

        <Card title={t.networkCard}>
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
            end={
              <SettingsToggle
                enabled={Boolean(autoConnect)}
                label={t.autoConnect}
                onClick={() => setAutoConnect?.(!autoConnect)}
              />
            }
          />
          <SettingsRow
            icon={<LockKeyhole size={17} />}
            title="Kill Switch"
            subtitle={killSwitchLine}
            end={
              <SettingsToggle
                enabled={killSwitchWanted}
                label="Kill Switch"
                disabled={killSwitchBusy}
                onClick={() => toggleKillSwitch()}
              />
            }
          />
          <SubscriptionBox {...subscription} />
        </Card>

        <Card title={t.securityCard}>
          <SettingsRow
            icon={<ShieldCheck size={17} />}
            title={t.dnsLeak}
            subtitle={t.dnsLeakLine}
            end={<span className="settings-status-badge active">{t.active}</span>}
          />
          <SettingsRow
            icon={<Earth size={17} />}
            title={t.encryption}
            subtitle={t.encryptionLine}
            end={<span className="settings-status-badge active">{t.active}</span>}
          />
          <div className="settings-danger-zone">
            <div>
              <strong>{t.emergencyTitle}</strong>
              <span>{t.emergencyLine}</span>
            </div>
            <button type="button" disabled={resetBusy} aria-busy={resetBusy} onClick={() => emergencyKillSwitchReset()}>
              <RotateCcw size={15} className={resetBusy ? 'spinning' : undefined} />
              {resetBusy ? t.emergencyButtonBusy : t.emergencyButton}
            </button>
          </div>
        </Card>

        <Card title={t.notificationsCard}>
          <SettingsRow
            icon={<Bell size={17} />}
            title={t.showNotifications}
            subtitle={t.showNotificationsLine}
            end={
              <SettingsToggle
                enabled={own.notificationsEnabled}
                label={t.showNotifications}
                onClick={() => own.flip('notificationsEnabled')}
              />
            }
          />
          <SettingsRow
            icon={<Volume2 size={17} />}
            title={t.sounds}
            subtitle={t.soundsLine}
            end={<SettingsToggle enabled={own.soundNotifications} label={t.sounds} onClick={() => own.flip('soundNotifications')} />}
          />
          <SettingsRow
            icon={<Network size={17} />}
            title={t.connectNotifications}
            subtitle={t.connectNotificationsLine}
            end={
              <SettingsToggle
                enabled={own.connectNotifications}
                label={t.connectNotifications}
                onClick={() => own.flip('connectNotifications')}
              />
            }
          />
        </Card>

        <Card title={t.foldersCard}>
          <FolderRow
            title={t.dataFolder}
            line={t.dataFolderLine}
            button={t.open}
            onOpen={() => openFolder(appDataDir, CONSOLE_TEXT.dataFolder)}
          />
          <FolderRow
            title={t.configFolder}
            line={t.configFolderLine}
            button={t.open}
            onOpen={() => openFolder(appConfigDir, CONSOLE_TEXT.configFolder)}
          />
        </Card>

        <AccountCard onLogout={onLogout} />

        <Card title={t.infoCard}>
          <div className="settings-info-row">
            <span className="settings-row-icon">
              <Info size={17} />
            </span>
            <span>{t.version}</span>
            <b>{versionText}</b>
          </div>
          <UpdateRow versionText={versionText} row={row} onCheck={check} onInstall={install} />
          <button type="button" className="settings-info-row settings-info-link" title={t.openWebsite} onClick={openWebsite}>
            <span className="settings-row-icon">
              <Earth size={17} />
            </span>
            <span>{t.website}</span>
            <b>{base === '' ? '...' : `${base}/`}</b>
            <ExternalLink size={14} />
          </button>
          <div className="settings-info-row">
            <span className="settings-row-icon">
              <Mail size={17} />
            </span>
            <span>{t.support}</span>
            <b>{base === '' ? '...' : `${base}/support`}</b>
          </div>
        </Card>
      </div>

      <UpdateOverlay versionText={versionText} row={row} />

      <footer className="settings-premium-footer">
        <button type="button" className="settings-reset-button" onClick={resetSettings}>
          <RotateCcw size={16} />
          {t.reset}
        </button>
        <span className="settings-save-state">
          <Check size={17} />
          {t.savedAutomatically}
        </span>
      </footer>
    </div>
  );
}

function FolderRow({ title, line, button, onOpen }) {
  return (
    <div className="settings-folder-row">
      <span className="settings-row-icon">
        <FolderOpen size={17} />
      </span>
      <span className="settings-row-copy">
        <strong>{title}</strong>
        <span>{line}</span>
      </span>
      <button type="button" className="settings-outline-button" onClick={onOpen}>
        {button}
      </button>
    </div>
  );
}
