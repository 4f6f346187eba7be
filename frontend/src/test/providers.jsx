import { useCallback, useMemo, useState } from 'react';
import PageValues from '../app/PageValues.jsx';
import { ConnectionContext, DEFAULT_CONNECTION } from '../features/connection/useConnection.js';
import { LanguageContext } from '../features/language/useLanguage.js';
import { DEFAULT_TRAFFIC } from '../features/traffic/useTraffic.js';

// A page or component under test with what the frame's providers would give it: the
// language (kept in state from `language`, so a choice on the page applies), and the given
// fields of the connection, traffic, probe figures, autostart switch and outside address
// over their defaults.
export function Providers({ language = 'ru', connection, traffic, pings, autostart, outsideAddress = '', children }) {
  const [languageMode, setMode] = useState(language);
  const setLanguageMode = useCallback((mode) => setMode(mode === 'en' ? 'en' : 'ru'), []);
  const languageValue = useMemo(() => ({ languageMode, setLanguageMode }), [languageMode, setLanguageMode]);
  // One figures object is one probe cycle: drawn again with the same object, nothing changed.
  const pingValue = useMemo(() => ({ serverPings: {}, serverPacketLoss: {}, ...pings }), [pings]);
  return (
    <LanguageContext.Provider value={languageValue}>
      <ConnectionContext.Provider value={{ ...DEFAULT_CONNECTION, ...connection }}>
        <PageValues
          traffic={{ ...DEFAULT_TRAFFIC, ...traffic }}
          pings={pingValue}
          autostart={{ windowsAutostart: false, toggleWindowsAutostart: () => Promise.resolve(), autostartBusy: false, ...autostart }}
          outsideAddress={outsideAddress}
        >
          {children}
        </PageValues>
      </ConnectionContext.Provider>
    </LanguageContext.Provider>
  );
}
