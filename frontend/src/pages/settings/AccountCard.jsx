import { LogOut } from 'lucide-react';
import { useText } from '../../features/language/useLanguage.js';
import { ACCOUNT_TEXT } from './AccountCard.text.js';

// The settings card with the sign-out row; the click does not wait for the sign-out.
export default function AccountCard({ onLogout }) {
  const t = useText(ACCOUNT_TEXT);
  return (
    <section className="settings-premium-card">
      <div className="settings-premium-card-title">{t.title}</div>
      <button type="button" className="settings-logout-row" onClick={() => onLogout?.()}>
        <span className="settings-logout-icon">
          <LogOut size={17} />
        </span>
        <span className="settings-logout-copy">
          <strong>{t.signOut}</strong>
          <span>{t.signOutLine}</span>
        </span>
        <LogOut size={16} className="settings-logout-end" />
      </button>
    </section>
  );
}
