import { useCallback, useMemo, useState } from 'react';
import { AutostartContext } from '../features/autostart/useAutostart.js';
import { OutsideAddressContext } from '../features/connection/usePublicIp.js';
import { ConnectionContext, DEFAULT_CONNECTION } from '../features/connection/useConnection.js';
import { LanguageContext } from '../features/language/useLanguage.js';
import { PingsContext } from '../features/servers/usePings.js';
import { DEFAULT_TRAFFIC, TrafficContext } from '../features/traffic/useTraffic.js';

// A page or component under test with what the frame's providers would give it: the
// language (kept in state from `language`, so a choice on the page applies), and the given
// fields of the connection, traffic, probe figures, autostart switch and outside address
// over their defaults.
export function Providers({ language = 'ru', connection, traffic, pings, autostart, outsideAddress = '', children }) {
  const [languageMode, setMode] = useState(language);
  const setLanguageMode = useCallback((mode) => setMode(mode === 'en' ? 'en' : 'ru'), []);
  const languageValue = useMemo(() => ({ languageMode, setLanguageMode }), [languageMode, setLanguageMode]);
  return (
    <LanguageContext.Provider value={languageValue}>
      <ConnectionContext.Provider value={{ ...DEFAULT_CONNECTION, ...connection }}>
        <TrafficContext.Provider value={{ ...DEFAULT_TRAFFIC, ...traffic }}>
          <PingsContext.Provider value={{ serverPings: {}, serverPacketLoss: {}, ...pings }}>
            <AutostartContext.Provider
              value={{ windowsAutostart: false, toggleWindowsAutostart: () => Promise.resolve(), autostartBusy: false, ...autostart }}
            >
              <OutsideAddressContext.Provider value={outsideAddress}>{children}</OutsideAddressContext.Provider>
            </AutostartContext.Provider>
          </PingsContext.Provider>
        </TrafficContext.Provider>
      </ConnectionContext.Provider>
    </LanguageContext.Provider>
  );
}
