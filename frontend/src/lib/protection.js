// The security page's summary: one level word and four checks.

export function protectionLevel({ connected, killSwitchActive, killSwitchUi }) {
  if (connected) return killSwitchActive ? 'max' : 'high';
  return killSwitchUi ? 'elevated' : 'basic';
}

// The four checks in order: the key of each row's text and whether it is active.
export function protectionChecks({ connected, killSwitchActive, killSwitchUi }) {
  return [
    { key: connected ? 'vpnOn' : 'vpnOff', active: connected },
    { key: killSwitchActive ? 'ksActive' : killSwitchUi ? 'ksReady' : 'ksOff', active: killSwitchActive },
    { key: connected ? 'ipHidden' : 'ipOpen', active: connected },
    { key: connected ? 'trafficEncrypted' : 'trafficUnprotected', active: connected },
  ];
}
