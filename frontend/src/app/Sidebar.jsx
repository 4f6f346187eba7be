import { ChevronRight, Shield, ShieldAlert, ShieldCheck } from 'lucide-react';
import logo from '../assets/logo.png';
import { cx } from '../lib/cx.js';
import { PAGES, pick } from '../lib/i18n.js';
import { NO_LINK_TEXT } from '../lib/protection.js';
import { PAGE_LIST } from './pages.js';
import { SIDEBAR_TEXT } from './Sidebar.text.js';

export default function Sidebar({ tab, setTab, connected, linkDown = false, languageMode }) {
  const t = pick({ ...SIDEBAR_TEXT, ...NO_LINK_TEXT }, languageMode);
  const english = languageMode === 'en';
  return (
    <aside className="sidebar">
      <div className="brand">
        <img className="brand-mark brand-logo-image" src={logo} alt="Nerolan" draggable={false} />
        <div className="brand-copy">
          <strong>NEROLAN</strong>
          <small>PRIVATE NETWORK</small>
        </div>
      </div>

      <nav className="main-nav">
        {PAGE_LIST.map(({ value, label, Icon }) => (
          <button
            key={value}
            type="button"
            className={tab === value ? 'active' : undefined}
            aria-current={tab === value ? 'page' : undefined}
            onClick={() => setTab(value)}
          >
            <Icon size={19} />
            <span>{english ? label[1] : label[0]}</span>
          </button>
        ))}
      </nav>

      <div className="sidebar-spacer" />

      <div className="plan-card">
        <div className="plan-icon">
          <div className="ref-diamond">
            <span className="ref-diamond-top" />
            <span className="ref-diamond-left" />
            <span className="ref-diamond-right" />
            <span className="ref-diamond-bottom" />
          </div>
        </div>
        <div className="plan-text">
          <strong>Nerolan</strong>
          <p>
            {t.unlimited}
            <br />
            {t.maxSpeed}
          </p>
          <button type="button" onClick={() => setTab(PAGES.settings)}>
            {t.managePlan}
            <ChevronRight size={13} />
          </button>
        </div>
      </div>

      <button
        type="button"
        className={cx('protect-card', connected && 'connected', connected && linkDown && 'no-link')}
        onClick={() => setTab(PAGES.security)}
      >
        <span className="protect-icon">
          {!connected ? <Shield size={21} /> : linkDown ? <ShieldAlert size={21} /> : <ShieldCheck size={21} />}
        </span>
        <span className="protect-copy">
          <strong>{!connected ? t.protectionOff : linkDown ? t.noLink : t.protectionOn}</strong>
          <span>{connected && !linkDown ? t.internetProtected : t.internetUnprotected}</span>
        </span>
        <ChevronRight size={16} />
      </button>
    </aside>
  );
}
