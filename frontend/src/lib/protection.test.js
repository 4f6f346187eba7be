import { describe, expect, it } from 'vitest';
import { protectionChecks, protectionLevel } from './protection.js';

describe('protection level and checks', () => {
  it.each([
    // connected, rules in force, toggle, level, checks (text key and active)
    [true, true, true, 'max', ['vpnOn+', 'ksActive+', 'ipHidden+', 'trafficEncrypted+']],
    [true, true, false, 'max', ['vpnOn+', 'ksActive+', 'ipHidden+', 'trafficEncrypted+']],
    [true, false, true, 'high', ['vpnOn+', 'ksReady', 'ipHidden+', 'trafficEncrypted+']],
    [true, false, false, 'high', ['vpnOn+', 'ksOff', 'ipHidden+', 'trafficEncrypted+']],
    [false, false, true, 'elevated', ['vpnOff', 'ksReady', 'ipOpen', 'trafficUnprotected']],
    [false, true, true, 'elevated', ['vpnOff', 'ksActive+', 'ipOpen', 'trafficUnprotected']],
    [false, true, false, 'basic', ['vpnOff', 'ksActive+', 'ipOpen', 'trafficUnprotected']],
    [false, false, false, 'basic', ['vpnOff', 'ksOff', 'ipOpen', 'trafficUnprotected']],
  ])('connected %s, in force %s, toggle %s: %s', (connected, killSwitchActive, killSwitchUi, level, checks) => {
    const state = { connected, killSwitchActive, killSwitchUi };
    expect(protectionLevel(state)).toBe(level);
    expect(protectionChecks(state).map(({ key, active }) => (active ? `${key}+` : key))).toEqual(checks);
  });

  it.each([
    // rules in force, toggle, level, checks: connected, but the tunnel carries nothing
    [true, true, 'elevated', ['vpnNoLink', 'ksActive+', 'ipOpen', 'trafficUnprotected']],
    [false, true, 'elevated', ['vpnNoLink', 'ksReady', 'ipOpen', 'trafficUnprotected']],
    [false, false, 'basic', ['vpnNoLink', 'ksOff', 'ipOpen', 'trafficUnprotected']],
  ])('connected without a link, in force %s, toggle %s: %s and nothing protected', (killSwitchActive, killSwitchUi, level, checks) => {
    const state = { connected: true, linkDown: true, killSwitchActive, killSwitchUi };
    expect(protectionLevel(state)).toBe(level);
    expect(protectionChecks(state).map(({ key, active }) => (active ? `${key}+` : key))).toEqual(checks);
  });
});
