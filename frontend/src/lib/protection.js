// The security page's summary: one level word and four checks. A connection whose tunnel
// carries nothing (`linkDown`) protects nothing and is never counted as protection.

// The words every page shows instead of "protected" while the tunnel carries nothing, and
// the line beneath them when the core's log names no cause.
export const NO_LINK_TEXT = {
  noLink: ['Нет связи с сервером', 'No connection to the server'],
  noLinkLine: ['Туннель поднят, но сервер не отвечает.', 'The tunnel is up, but the server does not answer.'],
};

export function protectionLevel({ connected, linkDown = false, killSwitchActive, killSwitchUi }) {
  if (connected && !linkDown) return killSwitchActive ? 'max' : 'high';
  return killSwitchUi ? 'elevated' : 'basic';
}

// The four checks in order: the key of each row's text and whether it is active.
export function protectionChecks({ connected, linkDown = false, killSwitchActive, killSwitchUi }) {
  const safe = connected && !linkDown;
  return [
    { key: connected ? (linkDown ? 'vpnNoLink' : 'vpnOn') : 'vpnOff', active: safe },
    { key: killSwitchActive ? 'ksActive' : killSwitchUi ? 'ksReady' : 'ksOff', active: killSwitchActive },
    { key: safe ? 'ipHidden' : 'ipOpen', active: safe },
    { key: safe ? 'trafficEncrypted' : 'trafficUnprotected', active: safe },
  ];
}
