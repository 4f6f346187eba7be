import { LoaderCircle, Power } from 'lucide-react';
import { pick } from '../../lib/i18n.js';
import { HOME_TEXT } from './HomePage.text.js';

// The home page: the full page (status, connect button, selected server, toggles and
// traffic) fills this slot. Until then it shows the connect button alone.
export default function HomePage({ languageMode, selected, connected, connectVPN, connectionBusy }) {
  const t = pick(HOME_TEXT, languageMode);
  const label = connectionBusy ? t.busy : connected ? t.disconnect : t.connect;
  return (
    <div className="dashboard">
      <div className="connect-area">
        <div className={connected ? 'connect-halo connected' : 'connect-halo'}>
          <span className="connect-ring-outer" />
          <span className="connect-ring-inner" />
          <button
            type="button"
            className={connected ? 'connect-button connected' : 'connect-button'}
            aria-busy={connectionBusy}
            disabled={connectionBusy}
            onClick={connectVPN}
          >
            <span className={connectionBusy ? 'power-circle is-connecting' : 'power-circle'}>
              {connectionBusy ? <LoaderCircle className="connect-loader" size={40} /> : <Power size={40} />}
            </span>
            <strong>{label}</strong>
          </button>
        </div>
      </div>
      {selected ? <p className="selected-caption">{selected.name}</p> : null}
    </div>
  );
}
