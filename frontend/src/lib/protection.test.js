import { describe, expect, it } from 'vitest';
import { protectionChecks, protectionLevel } from './protection.js';

describe('protection level and checks', () => {
  // Only protection in force counts: a verified tunnel and blocking the core reports active.
  it.each([
    // core state, blocking in force, wish, level, checks (text key, + when active)
    ['connected', true, true, 'max', ['vpnOn+', 'killSwitchCheckActive+', 'ipHidden+', 'trafficEncrypted+']],
    ['connected', false, true, 'high', ['vpnOn+', 'killSwitchCheckReady', 'ipHidden+', 'trafficEncrypted+']],
    ['connected', false, false, 'high', ['vpnOn+', 'killSwitchCheckOff', 'ipHidden+', 'trafficEncrypted+']],
    ['disconnected', false, true, 'basic', ['vpnOff', 'killSwitchCheckReady', 'ipOpen', 'trafficUnprotected']],
    ['disconnected', true, true, 'elevated', ['vpnOff', 'killSwitchCheckActive+', 'ipOpen', 'trafficUnprotected']],
    ['disconnected', false, false, 'basic', ['vpnOff', 'killSwitchCheckOff', 'ipOpen', 'trafficUnprotected']],
    ['no_link', true, true, 'elevated', ['vpnNoLink', 'killSwitchCheckActive+', 'ipOpen', 'trafficUnprotected']],
    ['no_link', false, true, 'basic', ['vpnNoLink', 'killSwitchCheckReady', 'ipOpen', 'trafficUnprotected']],
    ['connecting', false, true, 'basic', ['vpnConnecting', 'killSwitchCheckReady', 'ipOpen', 'trafficUnprotected']],
    ['error', true, true, 'elevated', ['vpnFailed', 'killSwitchCheckActive+', 'ipOpen', 'trafficUnprotected']],
    ['disconnecting', false, false, 'basic', ['vpnOff', 'killSwitchCheckOff', 'ipOpen', 'trafficUnprotected']],
  ])('%s, in force %s, wanted %s: %s', (phase, killSwitchActive, killSwitchWanted, level, checks) => {
    const state = { phase, killSwitchActive, killSwitchWanted };
    expect(protectionLevel(state)).toBe(level);
    expect(protectionChecks(state).map(({ key, active }) => (active ? `${key}+` : key))).toEqual(checks);
  });
});
