// The security page's summary: one level word and a list of checks. Only protection in force
// counts: a tunnel the core has verified (`phase` "connected") and blocking the core reports
// in force (`killSwitchActive`); a kill switch merely wanted raises nothing.

export function protectionLevel({ phase, killSwitchActive }) {
  if (phase === 'connected') return killSwitchActive ? 'max' : 'high';
  return killSwitchActive ? 'elevated' : 'basic';
}

const VPN_ROW = { connected: 'vpnOn', no_link: 'vpnNoLink', connecting: 'vpnConnecting', error: 'vpnFailed' };

// The checks in order: the key of each row's text and whether it is active.
export function protectionChecks({ phase, killSwitchActive, killSwitchWanted }) {
  const safe = phase === 'connected';
  return [
    { key: VPN_ROW[phase] ?? 'vpnOff', active: safe },
    { key: killSwitchActive ? 'killSwitchCheckActive' : killSwitchWanted ? 'killSwitchCheckReady' : 'killSwitchCheckOff', active: killSwitchActive },
    { key: safe ? 'ipHidden' : 'ipOpen', active: safe },
    { key: safe ? 'trafficEncrypted' : 'trafficUnprotected', active: safe },
  ];
}
