import { Earth, LockKeyhole, Lock, Monitor, Route, Server, Shield, ShieldAlert, ShieldCheck, TriangleAlert, Zap } from 'lucide-react';
import shieldPicture from '../../assets/security-shield.png';
import PageTitle from '../../components/PageTitle.jsx';
import { useAutostart } from '../../features/autostart/useAutostart.js';
import { CONNECTION_TEXT, phaseLine, phaseWord } from '../../features/connection/connection.text.js';
import { useConnection } from '../../features/connection/useConnection.js';
import { useOutsideAddress } from '../../features/connection/usePublicIp.js';
import { KILL_SWITCH_TEXT } from '../../features/kill-switch/killSwitch.text.js';
import { useText } from '../../features/language/useLanguage.js';
import { protectionChecks, protectionLevel } from '../../lib/protection.js';
import { cx } from '../../lib/cx.js';
import { SECURITY_TEXT } from './SecurityPage.text.js';

function SecuritySwitch({ on, disabled, label, onToggle }) {
  return (
    <button type="button" className={cx('security-switch', on && 'on')} disabled={disabled} aria-label={label} onClick={() => onToggle?.()}>
      <span />
    </button>
  );
}

function ControlPanel({ icon, title, description, switchElement, on, word, paragraph, largeIcon }) {
  return (
    <div className="security-control-panel">
      <div className="security-control-top">
        <div className="security-control-icon">{icon}</div>
        <div className="security-control-copy">
          <b>{title}</b>
          <p>{description}</p>
        </div>
        {switchElement}
      </div>
      <div className="security-control-state">
        <strong className={on ? 'online' : undefined}>
          <i />
          {word}
        </strong>
        <p>{paragraph}</p>
        {largeIcon}
      </div>
    </div>
  );
}

function InfoItem({ icon, label, value, valueClass, note }) {
  return (
    <div className="security-info-item">
      {icon}
      <span>{label}</span>
      <b className={valueClass}>{value}</b>
      <small>{note}</small>
    </div>
  );
}

function MiniCard({ icon, kicker, title, line, status, active = false }) {
  return (
    <div className="security-mini-card">
      <div className="security-mini-icon">{icon}</div>
      <div className="security-mini-content">
        <span>{kicker}</span>
        <b>{title}</b>
        <small>{line}</small>
      </div>
      <div className={cx('security-mini-status', active && 'active')}>
        <i />
        {status}
      </div>
    </div>
  );
}

export default function SecurityPage() {
  const t = useText(SECURITY_TEXT, CONNECTION_TEXT, KILL_SWITCH_TEXT);
  const connection = useConnection();
  const { windowsAutostart, toggleWindowsAutostart, autostartBusy } = useAutostart();
  const publicIp = useOutsideAddress();
  const { phase, cause, shownServer, killSwitchWanted, killSwitchActive, toggleKillSwitch, killSwitchBusy, resetBusy } = connection;
  const state = { phase, killSwitchActive, killSwitchWanted };
  const warning = phase === 'no_link' || phase === 'error';
  const safe = phase === 'connected';
  // While connected the address is the one the core saw through the tunnel.
  const address = safe ? (connection.publicIp ?? '...') : publicIp;
  const shownIp = typeof address === 'string' && address.trim() !== '' ? address.trim() : '—';
  const word = safe ? t.protected : (t[phaseWord(phase)] ?? t.unprotected);
  const line = safe ? t.protectedSub : (phaseLine(phase, cause, t) ?? t.unprotectedSub);

  return (
    <section className="security-page">
      <PageTitle className="security-page-title" icon={<Shield size={28} />} title={t.title} subtitle={t.subtitle} />

      <header className="security-hero">
        <div className="security-level-visual">
          <div className="security-shield-glow" />
          <img className={cx('premium-security-shield', safe && 'active')} src={shieldPicture} alt="Nerolan Security" draggable={false} />
        </div>
        <div className="security-hero-level">
          <span className="security-hero-label">{t.level}</span>
          <h2>{t[protectionLevel(state)]}</h2>
          <ul className="security-hero-checks">
            {protectionChecks(state).map((check) => (
              <li key={check.key} className={check.active ? 'active' : undefined}>
                <i />
                {t[check.key]}
              </li>
            ))}
          </ul>
        </div>
        <div className="security-hero-connection">
          <div className={cx('security-connection-shield', safe && 'active', warning && 'warning')}>
            {warning ? <ShieldAlert /> : <ShieldCheck />}
          </div>
          <div className="security-connection-copy">
            <span>{t.connectionStatus}</span>
            <b className={cx(safe && 'active', warning && 'warning')}>{word}</b>
            <p>{line}</p>
          </div>
        </div>
      </header>

      <div className="security-controls-grid">
        <ControlPanel
          icon={<ShieldCheck size={22} />}
          title="KILL SWITCH"
          description={t.killSwitchDescription}
          switchElement={<SecuritySwitch on={killSwitchWanted} disabled={killSwitchBusy} label="Kill Switch" onToggle={toggleKillSwitch} />}
          on={killSwitchWanted}
          word={killSwitchActive ? t.active : killSwitchWanted ? t.ready : t.off}
          paragraph={killSwitchActive ? t.killSwitchActiveLine : killSwitchWanted ? t.killSwitchWaitingLine : t.killSwitchOffLine}
          largeIcon={<LockKeyhole size={32} />}
        />
        <ControlPanel
          icon={<Zap size={23} />}
          title={t.auto}
          description={t.autoDesc}
          switchElement={
            <SecuritySwitch on={windowsAutostart} disabled={autostartBusy} label="Автоподключение" onToggle={toggleWindowsAutostart} />
          }
          on={windowsAutostart}
          word={windowsAutostart ? t.enabled : t.disabled}
          paragraph={windowsAutostart ? t.autoOnSub : t.autoOffSub}
          largeIcon={<Monitor size={34} />}
        />
      </div>

      <section className="security-connection-card">
        <span className="security-details-title">{t.details}</span>
        <div className="security-info-grid">
          <InfoItem icon={<Earth />} label={t.publicIp} value={shownIp} valueClass={safe ? 'secure-value' : undefined} note={safe ? t.hidden : t.visible} />
          <InfoItem icon={<Server />} label={t.vpnServer} value={shownServer?.name || t.notSelected} note={shownServer?.city || '—'} />
          <InfoItem icon={<Shield />} label={t.protocol} value="VLESS" note="Secure" />
          <InfoItem icon={<Lock />} label={t.encryption} value="AES-256" valueClass="secure-value" note={t.military} />
          <InfoItem icon={<Route />} label={t.route} value="Smart Route" note={t.optimal} />
        </div>
      </section>

      <div className="security-network-grid">
        <MiniCard icon={<Earth />} kicker="DNS PROTECTION" title="1.1.1.1 / 8.8.8.8" line={t.dnsProtected} status={t.activeShort} />
        <MiniCard
          icon={<Lock />}
          kicker="NETWORK LOCK"
          title={t.firewallProtection}
          line={t.blockedConnections}
          status={killSwitchActive ? t.ready : t.off}
          active={killSwitchActive}
        />
      </div>

      <div className="security-emergency-card">
        <div className="security-emergency-icon">
          <TriangleAlert />
        </div>
        <div className="security-emergency-copy">
          <span>{t.emergency}</span>
          <p>{t.emergencySub}</p>
        </div>
        <div className="security-emergency-actions">
          <button type="button" disabled={resetBusy} aria-busy={resetBusy} onClick={() => connection.emergencyKillSwitchReset()}>
            {resetBusy ? t.restoring : t.restore}
          </button>
          <small>{t.restoreSub}</small>
        </div>
      </div>
    </section>
  );
}
