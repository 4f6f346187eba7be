import { useLayoutEffect, useMemo, useState } from 'react';
import ServerPanel from '../features/servers/ServerPanel.jsx';
import StartupUpdateDialog from '../features/update/StartupUpdateDialog.jsx';
import { useAuth } from '../features/account/useAuth.js';
import { useAmbientMotion } from '../hooks/useAmbientMotion.js';
import { useAutoConnect } from '../hooks/useAutoConnect.js';
import { useConnectionCounter } from '../features/traffic/useConnectionCounter.js';
import { useConnectionHistory } from '../features/traffic/useConnectionHistory.js';
import { useConnectionNotifications } from '../features/connection/useConnectionNotifications.js';
import { usePageVisible } from '../hooks/usePageVisible.js';
import { useServerPings } from '../features/servers/useServerPings.js';
import { useStartupBootstrap } from '../hooks/useStartupBootstrap.js';
import { useSubscription } from '../hooks/useSubscription.js';
import { useTheme } from '../hooks/useTheme.js';
import { useTrafficStats } from '../features/traffic/useTrafficStats.js';
import SessionTimeProvider from '../features/traffic/SessionTimeProvider.jsx';
import { ConnectionProvider } from '../features/connection/ConnectionProvider.jsx';
import { useConnection } from '../features/connection/useConnection.js';
import { usePublicIp } from '../features/connection/usePublicIp.js';
import { LanguageProvider } from '../features/language/LanguageProvider.jsx';
import { useText } from '../features/language/useLanguage.js';
import { useWindowsAutostart } from '../features/autostart/useWindowsAutostart.js';
import { PAGES } from '../lib/i18n.js';
import HomePage from '../pages/home/HomePage.jsx';
import SecurityPage from '../pages/security/SecurityPage.jsx';
import SettingsPage from '../pages/settings/SettingsPage.jsx';
import LoginPage from '../features/account/LoginPage.jsx';
import StatisticsPage from '../pages/statistics/StatisticsPage.jsx';
import { APP_TEXT } from './App.text.js';
import AppError from './AppError.jsx';
import PageValues from './PageValues.jsx';
import { loadTypefaces } from './typefaces.js';
import background from '../assets/nerolan-cosmos-bg.png';
import Sidebar from './Sidebar.jsx';
import TitleBar from './TitleBar.jsx';

const LAYERS =
  'radial-gradient(circle at 48% 38%, rgba(72, 58, 150, .18) 0%, rgba(45, 38, 110, .10) 28%, transparent 58%), ' +
  'linear-gradient(180deg, rgba(7, 8, 22, .42) 0%, rgba(6, 7, 20, .50) 48%, rgba(4, 5, 15, .62) 100%)';

const backgroundStyle = {
  backgroundImage: `${LAYERS}, url(${background})`,
  backgroundSize: 'cover',
  backgroundPosition: 'center',
  backgroundRepeat: 'no-repeat',
};

// The root view: holds the language and the connection for every page, and the frame's error
// line.
export default function App({ buttonOptions }) {
  const [appError, setAppError] = useState('');
  return (
    <LanguageProvider>
      <ConnectionProvider report={setAppError} buttonOptions={buttonOptions}>
        <Frame appError={appError} setAppError={setAppError} />
      </ConnectionProvider>
    </LanguageProvider>
  );
}

// Runs the frame's hooks (the account, the probes, the counters, the start-up) whether or not
// the account is signed in, keeps the page, and chooses between the account views and the main
// layout. The pages read what they show from the providers: the connection, the language, and
// what the frame gives here (traffic, probes, autostart, the outside address).
function Frame({ appError, setAppError }) {
  const { themeMode, setThemeMode } = useTheme();
  const { authState, authError, authBusy, login, logout } = useAuth();
  const [tab, setTab] = useState(PAGES.home);
  const connection = useConnection();
  const { phase, up, shownServer, servers, setServers, selectedId, selectServer, favoriteServerIds, toggleFavoriteServer } =
    connection;
  const pageVisible = usePageVisible();
  useAmbientMotion(`${phase}|${tab}`);
  const pings = useServerPings(servers, { active: pageVisible });
  useConnectionNotifications(up, shownServer);
  const subscription = useSubscription({ setServers, selectServer, setTab, setNotice: setAppError });
  const { publicIp } = usePublicIp(undefined, { up });
  const trafficStats = useTrafficStats(up, { visible: pageVisible });
  const autostart = useWindowsAutostart(setAppError);
  const { autoConnect, setAutoConnect } = useAutoConnect();
  const totalConnections = useConnectionCounter(up);
  const connectionHistory = useConnectionHistory(up, shownServer);
  const [query, setQuery] = useState('');
  useStartupBootstrap({ connection, subscription, autoConnect, setAppError });
  const traffic = useMemo(
    () => ({ ...trafficStats, totalConnections, connectionHistory }),
    [trafficStats, totalConnections, connectionHistory],
  );
  // The connected seconds tick below the frame, in every view: a tick draws again only what
  // shows them, not the frame.
  const timed = (view) => (
    <SessionTimeProvider connected={up} visible={pageVisible}>
      {view}
    </SessionTimeProvider>
  );

  // Before the loading view is painted, so the faces are at hand when the main layout comes.
  useLayoutEffect(() => {
    loadTypefaces();
  }, []);

  const t = useText(APP_TEXT);

  if (authState === 'loading') {
    return timed(
      <div className="auth-shell">
        <TitleBar />
        <div className="auth-page auth-page-cosmos">
          <div className="auth-loading">
            <span className="auth-loading-orb" />
            <div className="auth-loading-title">Nerolan</div>
            <div className="auth-loading-text">{t.checkingAccount}</div>
          </div>
        </div>
      </div>
    );
  }
  if (authState !== 'authenticated') {
    return timed(
      <div className="auth-shell">
        <TitleBar />
        <LoginPage busy={authBusy} error={authError} onLogin={login} />
      </div>
    );
  }

  const onHome = tab === PAGES.home;
  let page;
  if (tab === PAGES.security) {
    page = <SecurityPage />;
  } else if (tab === PAGES.statistics) {
    page = <StatisticsPage />;
  } else if (tab === PAGES.settings) {
    page = (
      <SettingsPage
        subscription={subscription}
        autoConnect={autoConnect}
        setAutoConnect={setAutoConnect}
        themeMode={themeMode}
        setThemeMode={setThemeMode}
        onLogout={logout}
      />
    );
  } else {
    page = <HomePage />;
  }

  return timed(
    <PageValues traffic={traffic} pings={pings} autostart={autostart} outsideAddress={publicIp}>
      <div className={onHome ? 'app' : 'app security-layout'} style={backgroundStyle}>
        <StartupUpdateDialog />
        <TitleBar />
        <Sidebar tab={tab} setTab={setTab} />
        <main className="content">
          <div className="main-area">
            <AppError text={appError} onDismiss={() => setAppError('')} />
            {page}
          </div>
        </main>
        {onHome ? (
          <aside className="right-panel">
            <ServerPanel
              servers={servers}
              selectedId={selectedId}
              query={query}
              setQuery={setQuery}
              favoriteServerIds={favoriteServerIds}
              toggleFavoriteServer={toggleFavoriteServer}
              selectServer={selectServer}
            />
          </aside>
        ) : null}
      </div>
    </PageValues>
  );
}
