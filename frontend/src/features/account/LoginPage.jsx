import { useEffect, useState } from 'react';
import { LockKeyhole, LogIn, Sparkles, UserRound } from 'lucide-react';
import authBackground from '../../assets/auth-cosmos-bg.png';
import { openUrl, serviceUrl } from '../../lib/native.js';
import { useText } from '../language/useLanguage.js';
import { SIGNIN_TEXT } from './LoginPage.text.js';

const BACKGROUND = [
  'radial-gradient(circle at 48% 38%, rgba(72, 58, 150, .18) 0%, rgba(45, 38, 110, .10) 28%, transparent 58%)',
  'linear-gradient(180deg, rgba(7, 8, 22, .42) 0%, rgba(6, 7, 20, .50) 48%, rgba(4, 5, 15, .62) 100%)',
  `url("${authBackground}")`,
].join(', ');

// The service host shown as the site link's label.
function useServiceAddress() {
  const [address, setAddress] = useState('');
  useEffect(() => {
    let live = true;
    serviceUrl().then(
      (url) => live && setAddress(url),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return address;
}

function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

// One labelled input of the form, its icon before it; `onChange` gets the new text.
function Field({ label, Icon, onChange, ...input }) {
  return (
    <label className="auth-field">
      <span>{label}</span>
      <span className="auth-input-wrap">
        <Icon size={18} />
        <input {...input} onChange={(event) => onChange(event.target.value)} />
      </span>
    </label>
  );
}

export default function LoginPage({ busy = false, error = '', onLogin }) {
  const t = useText(SIGNIN_TEXT);
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const [stay, setStay] = useState(true);
  const address = useServiceAddress();
  const incomplete = login.trim() === '' || password === '';

  const submit = async (event) => {
    event.preventDefault();
    if (busy || incomplete) return;
    await onLogin?.(login.trim(), password);
  };
  const open = (path) => {
    if (address) openUrl(`${address}${path}`).catch(() => {});
  };

  return (
    <main
      className="auth-page auth-page-cosmos"
      style={{ backgroundImage: BACKGROUND, backgroundSize: 'cover', backgroundPosition: 'center', backgroundRepeat: 'no-repeat' }}
    >
      <div className="auth-stars auth-stars-one" />
      <div className="auth-stars auth-stars-two" />
      <div className="auth-card">
        <div className="auth-brand-mark">
          <Sparkles size={23} />
        </div>
        <span className="auth-kicker">NEROLAN DESKTOP</span>
        <h1>{t.heading}</h1>
        <p className="auth-subtitle">{t.subtitle}</p>
        <form className="auth-form" onSubmit={submit}>
          <Field
            label={t.loginLabel}
            Icon={UserRound}
            type="text"
            name="username"
            autoComplete="username"
            value={login}
            placeholder={t.loginPlaceholder}
            disabled={busy}
            onChange={setLogin}
          />
          <Field
            label={t.passwordLabel}
            Icon={LockKeyhole}
            type="password"
            name="password"
            autoComplete="current-password"
            value={password}
            placeholder={t.passwordPlaceholder}
            disabled={busy}
            onChange={setPassword}
          />
          <label className="auth-stay">
            <input type="checkbox" checked={stay} disabled={busy} onChange={(event) => setStay(event.target.checked)} />
            <span>{t.stay}</span>
          </label>
          {error ? <div className="auth-error">{error}</div> : null}
          <button type="submit" className="auth-primary" disabled={busy || incomplete}>
            <LogIn size={18} />
            {busy ? t.submitting : t.submit}
          </button>
        </form>
        <div className="auth-divider">
          <span />
          <small>{t.divider}</small>
          <span />
        </div>
        <button type="button" className="auth-secondary" onClick={() => open('/register')}>
          {t.createAccount}
        </button>
        <button type="button" className="auth-link" onClick={() => open('')}>
          {hostOf(address)}
        </button>
        <div className="auth-secure-note">
          <LockKeyhole size={13} />
          {t.note}
        </div>
      </div>
    </main>
  );
}
