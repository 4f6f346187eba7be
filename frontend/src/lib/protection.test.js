import { describe, expect, it } from 'vitest';
import { protectionChecks, protectionLevel } from './protection.js';

describe('protection level and checks', () => {
  // Only protection in force counts: a verified tunnel and blocking the core reports active.
  it.each([
    // core state, blocking in force, wish, level, checks (text key, + when active)
    ['connected', true, true, 'max', ['vpnOn+', 'ksActive+', 'ipHidden+', 'trafficEncrypted+']],
    ['connected', false, true, 'high', ['vpnOn+', 'ksReady', 'ipHidden+', 'trafficEncrypted+']],
    ['connected', false, false, 'high', ['vpnOn+', 'ksOff', 'ipHidden+', 'trafficEncrypted+']],
    ['disconnected', false, true, 'basic', ['vpnOff', 'ksReady', 'ipOpen', 'trafficUnprotected']],
    ['disconnected', true, true, 'elevated', ['vpnOff', 'ksActive+', 'ipOpen', 'trafficUnprotected']],
    ['disconnected', false, false, 'basic', ['vpnOff', 'ksOff', 'ipOpen', 'trafficUnprotected']],
    ['no_link', true, true, 'elevated', ['vpnNoLink', 'ksActive+', 'ipOpen', 'trafficUnprotected']],
    ['no_link', false, true, 'basic', ['vpnNoLink', 'ksReady', 'ipOpen', 'trafficUnprotected']],
    ['connecting', false, true, 'basic', ['vpnConnecting', 'ksReady', 'ipOpen', 'trafficUnprotected']],
    ['error', true, true, 'elevated', ['vpnFailed', 'ksActive+', 'ipOpen', 'trafficUnprotected']],
    ['disconnecting', false, false, 'basic', ['vpnOff', 'ksOff', 'ipOpen', 'trafficUnprotected']],
  ])('%s, in force %s, wanted %s: %s', (phase, killSwitchActive, killSwitchWanted, level, checks) => {
    const state = { phase, killSwitchActive, killSwitchWanted };
    expect(protectionLevel(state)).toBe(level);
    expect(protectionChecks(state).map(({ key, active }) => (active ? `${key}+` : key))).toEqual(checks);
  });
});
