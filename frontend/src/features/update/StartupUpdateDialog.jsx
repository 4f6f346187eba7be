import { useCallback, useEffect, useRef, useState } from 'react';
import { CloudDownload, Sparkles } from 'lucide-react';
import { checkForUpdate, releaseUpdate } from './updater.js';
import { errorText, installUpdate } from './progress.js';
import { DIALOG_TEXT as T } from './StartupUpdateDialog.text.js';

const HIDDEN = { state: 'hidden', version: '', notes: '', percent: 0, error: '' };

function release(update) {
  if (update) releaseUpdate(update).catch(() => {});
}

// The update offered at start. Each mount checks once; a check that finds nothing or fails
// leaves the dialog hidden. States: hidden, available, downloading, installing, error.
export default function StartupUpdateDialog() {
  const [view, setView] = useState(HIDDEN);
  const record = useRef(null);
  const installing = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    let current = true;
    checkForUpdate().then(
      (update) => {
        if (!update) return;
        if (!current) {
          release(update);
          return;
        }
        record.current = update;
        const notes = typeof update.body === 'string' ? update.body.trim() : '';
        setView({ ...HIDDEN, state: 'available', version: String(update.version ?? ''), notes });
      },
      (error) => {
        console.error('NEROLAN STARTUP UPDATE CHECK ERROR:', error);
      },
    );
    return () => {
      current = false;
      mounted.current = false;
    };
  }, []);

  // A record that was offered but never installed is handed back to the shell.
  useEffect(() => () => {
    if (!installing.current) release(record.current);
  }, []);

  const install = useCallback(async () => {
    const update = record.current;
    if (!update || installing.current) return;
    installing.current = true;
    setView((view) => ({ ...view, state: 'downloading', percent: 0, error: '' }));
    const whileMounted = (change) => mounted.current && setView(change);
    try {
      await installUpdate(update, {
        onProgress: ({ percent, finished }) =>
          whileMounted((view) => ({ ...view, percent, state: finished ? 'installing' : view.state })),
        onInstalling: () => whileMounted((view) => ({ ...view, state: 'installing' })),
      });
    } catch (error) {
      console.error('NEROLAN AUTO UPDATE INSTALL ERROR:', error);
      installing.current = false;
      whileMounted((view) => ({ ...view, state: 'error', error: errorText(error) }));
    }
  }, []);

  const later = useCallback(() => {
    release(record.current);
    record.current = null;
    setView(HIDDEN);
  }, []);

  const { state, version, notes, percent, error } = view;
  if (state === 'hidden') return null;

  const busy = state === 'downloading' || state === 'installing';
  const heading = {
    available: [T.availableTitle(version), T.availableText],
    downloading: [T.downloadingTitle(version), T.downloadingText(percent)],
    installing: [T.installingTitle, T.installingText],
    error: [T.errorTitle, T.errorText],
  }[state];
  const shownPercent = state === 'installing' ? 100 : percent;

  return (
    <div className="nero-auto-update-overlay">
      <div className="nero-auto-update-modal" role="dialog" aria-modal="true" aria-labelledby="nero-auto-update-title">
        <div className="nero-auto-update-icon">{busy ? <CloudDownload size={28} /> : <Sparkles size={28} />}</div>
        <div className="nero-auto-update-badge">{T.badge}</div>
        <h2 id="nero-auto-update-title">{heading[0]}</h2>
        <p>{heading[1]}</p>
        {state === 'available' && notes !== '' ? <div className="nero-auto-update-notes">{notes}</div> : null}
        {busy ? (
          <>
            <div className="nero-auto-update-progress-track">
              <div className="nero-auto-update-progress-fill" style={{ width: `${shownPercent}%` }} />
            </div>
            <div className="nero-update-progress-meta">
              <span>{state === 'installing' ? T.installingMeta : `${percent}%`}</span>
              <span>{`Nerolan ${version}`}</span>
            </div>
          </>
        ) : null}
        {state === 'error' && error !== '' ? <div className="settings-update-error">{error}</div> : null}
        {state === 'available' || state === 'error' ? (
          <div className="nero-auto-update-actions">
            <button type="button" className="nero-auto-update-later" onClick={later}>
              {T.later}
            </button>
            <button
              type="button"
              className="nero-auto-update-now"
              disabled={state === 'error' && !record.current}
              onClick={install}
            >
              {state === 'error' ? T.retry : T.install}
            </button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
