import { Check, LoaderCircle, Power } from 'lucide-react';
import { cx } from '../../lib/cx.js';
import { useText } from '../language/useLanguage.js';
import { CONNECT_BUTTON_TEXT } from './ConnectButton.text.js';
import { useConnection } from './useConnection.js';

// The button's word: connected only when the core has verified the tunnel.
function buttonWord(phase, busy, t) {
  if (phase === 'connected') return t.buttonOn;
  if (phase === 'disconnecting') return t.buttonOff;
  if (busy) return t.buttonBusy;
  if (phase === 'no_link') return t.buttonNoLink;
  return t.buttonIdle;
}

// The round connect button of the home page in its rings. Every press, busy or not, goes to
// the connection with the selected server; the connection decides what it means.
export default function ConnectButton() {
  const t = useText(CONNECT_BUTTON_TEXT);
  const { phase, busy, selected, press } = useConnection();
  const connected = phase === 'connected';
  const spinning = busy && phase !== 'connected' && phase !== 'no_link';
  return (
    <div className="connect-area">
      <div className={cx('connect-halo', connected && 'connected')}>
        <span className="connect-ring-outer" />
        <span className="connect-ring-inner" />
        <button type="button" className={cx('connect-button', connected && 'connected')} aria-busy={busy} onClick={() => press(selected)}>
          <span className={cx('power-circle', spinning && 'is-connecting')}>
            {connected ? <Check /> : spinning ? <LoaderCircle className="connect-loader" /> : <Power />}
          </span>
          <strong className="connect-button-text">{buttonWord(phase, busy, t)}</strong>
        </button>
      </div>
    </div>
  );
}
