import { AutostartContext } from '../features/autostart/useAutostart.js';
import { OutsideAddressContext } from '../features/connection/usePublicIp.js';
import { PingsContext } from '../features/servers/usePings.js';
import { TrafficContext } from '../features/traffic/useTraffic.js';

// Gives the pages what the frame keeps for them, each read with its own hook: the traffic
// and sessions (useTraffic), the probe figures (usePings), the autostart switch
// (useAutostart) and the address outside the tunnel (useOutsideAddress).
export default function PageValues({ traffic, pings, autostart, outsideAddress, children }) {
  return (
    <TrafficContext.Provider value={traffic}>
      <PingsContext.Provider value={pings}>
        <AutostartContext.Provider value={autostart}>
          <OutsideAddressContext.Provider value={outsideAddress}>{children}</OutsideAddressContext.Provider>
        </AutostartContext.Provider>
      </PingsContext.Provider>
    </TrafficContext.Provider>
  );
}
