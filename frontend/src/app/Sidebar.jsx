import { ChevronRight, Shield, ShieldAlert, ShieldCheck } from 'lucide-react';
import logo from '../assets/logo.png';
import { cx } from '../lib/cx.js';
import { useLanguage, useText } from '../features/language/useLanguage.js';
import { PAGES } from '../lib/i18n.js';
import { CONNECTION_TEXT, phaseWord } from '../features/connection/connection.text.js';
import { isMoving } from '../features/connection/connectionState.js';
import { useConnection } from '../features/connection/useConnection.js';
import { PAGE_LIST } from './pages.js';
import { SIDEBAR_TEXT } from './Sidebar.text.js';

export default function Sidebar({ tab, setTab }) {
  const t = useText(SIDEBAR_TEXT, CONNECTION_TEXT);
  const { languageMode } = useLanguage();
  const { phase, up } = useConnection();
  const safe = phase === 'connected';
  const warning = phase === 'no_link' || phase === 'error';
  const moving = isMoving(phase); // in the connect button's connecting colour, as on the home page
  const word = safe ? t.protectionOn : (t[phaseWord(phase)] ?? t.protectionOff);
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
        className={cx('protect-card', up && 'connected', warning && 'no-link', moving && 'is-connecting')}
        onClick={() => setTab(PAGES.security)}
      >
        <span className="protect-icon">
          {warning ? <ShieldAlert size={21} /> : safe ? <ShieldCheck size={21} /> : <Shield size={21} />}
        </span>
        <span className="protect-copy">
          <strong>{word}</strong>
          <span>{safe ? t.internetProtected : t.internetUnprotected}</span>
        </span>
        <ChevronRight size={16} />
      </button>
    </aside>
  );
}
