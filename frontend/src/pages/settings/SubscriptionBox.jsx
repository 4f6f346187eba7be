import { Link2, RefreshCw, Trash2 } from 'lucide-react';
import { useText } from '../../features/language/useLanguage.js';
import { SETTINGS_TEXT, SUBSCRIPTION_PLACEHOLDER } from './SettingsPage.text.js';

// The subscription link: field, import and removal, and the import error.
export default function SubscriptionBox({
  subscriptionUrl,
  setSubscriptionUrl,
  importSubscription,
  importing,
  subscriptionSaved,
  forgetSubscription,
  error,
}) {
  const t = useText(SETTINGS_TEXT);
  return (
    <div className="settings-subscription-box">
      <div className="settings-subscription-head">
        <span>
          <Link2 size={17} />
          {t.subscription}
        </span>
        <span className={subscriptionSaved ? 'saved' : undefined}>{subscriptionSaved ? t.saved : t.notSaved}</span>
      </div>
      <div className="settings-subscription-controls">
        <input
          type="text"
          value={subscriptionUrl}
          placeholder={SUBSCRIPTION_PLACEHOLDER}
          aria-label={t.subscription}
          spellCheck={false}
          onChange={(event) => setSubscriptionUrl(event.target.value)}
        />
        <button
          type="button"
          className="settings-small-button primary"
          disabled={importing}
          onClick={() => importSubscription()}
        >
          <RefreshCw size={15} className={importing ? 'spin' : undefined} />
          {importing ? t.updating : t.update}
        </button>
        {subscriptionSaved ? (
          <button
            type="button"
            className="settings-small-button danger"
            title={t.deleteSubscription}
            aria-label={t.deleteSubscription}
            onClick={() => forgetSubscription()}
          >
            <Trash2 size={15} />
          </button>
        ) : null}
      </div>
      {error ? <div className="settings-inline-error">{error}</div> : null}
    </div>
  );
}
