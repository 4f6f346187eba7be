import { vi } from 'vitest';

// A stand-in for the shell's command bridge in the interface tests. It records every
// request in order and answers from per-command scripts:
//   bridge.answer('xray_status', true)                 every call answers true
//   bridge.answer('xray_connect', fail('no'), null)   first call fails, later ones answer null
//   const held = deferred(); bridge.answer('xray_connect', held)   answers when the test settles it
//   bridge.answer('ping_servers', (args) => args.servers.map(() => [20]))  computed from the arguments
// A command without a script answers null. The account is signed in: the shell holds a
// token and the account service (a stubbed fetch) accepts it; a test that wants the sign-in
// page answers 'account.get_token' with null.
//
// The core's connection state: `connection_state` answers `bridge.core` (disconnected, nothing
// wanted, at first); `bridge.setCore({...})` changes it as the core would (the sequence grows
// by one) and pushes the "connection-state" event; `bridge.push(name, data)` pushes any shell
// event. `bridge.actAsCore(options)` scripts xray_connect, xray_disconnect, set_kill_switch and
// emergency_reset_kill_switch to move that state as the core does (see actAsCore).

const FAIL = Symbol('fail');
const HELD = Symbol('held');

export function fail(text) {
  return { [FAIL]: text };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { [HELD]: promise, resolve, reject };
}

export function installFakeBridge() {
  const scripts = new Map([
    ['account.get_token', ['test-token']],
    ['app.service_url', ['https://svc.test']],
    ['connection_state', [() => bridge.core]],
  ]);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url) =>
      String(url).endsWith('/api/desktop/me') ? new Response('{"username":"alice"}', { status: 200 }) : new Response('{}', { status: 404 }),
    ),
  );
  const calls = [];

  async function respond(cmd, args) {
    const queue = scripts.get(cmd) ?? [];
    let response = queue.length > 1 ? queue.shift() : queue[0];
    if (typeof response === 'function') response = response(args);
    if (response && response[HELD]) {
      try {
        response = await response[HELD];
      } catch (text) {
        return { ok: false, error: String(text) };
      }
    }
    if (response && Object.hasOwn(response, FAIL)) return { ok: false, error: response[FAIL] };
    return { ok: true, value: response ?? null };
  }

  const bridge = {
    calls,
    answer(cmd, ...responses) {
      scripts.set(cmd, responses);
      return bridge;
    },
    // The command names sent so far, leaving out the given ones (such as polling).
    names(...leaveOut) {
      return calls.map((call) => call.cmd).filter((cmd) => !leaveOut.includes(cmd));
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
    core: coreState(),
    // Delivers a shell event as the GTK shell does; lost when the page listens to none.
    push(event, data) {
      window.__nerolanEvent?.({ event, data });
    },
    setCore(change) {
      const killSwitch = { ...bridge.core.killSwitch, ...(change.killSwitch ?? {}) };
      bridge.core = { ...bridge.core, ...change, killSwitch, sequence: bridge.core.sequence + 1 };
      bridge.push('connection-state', bridge.core);
      return bridge.core;
    },
    actAsCore: (options) => actAsCore(bridge, options),
  };

  window.webkit = {
    messageHandlers: {
      nerolan: {
        postMessage: (text) => {
          const { cmd, args } = JSON.parse(text);
          calls.push({ cmd, args });
          return respond(cmd, args);
        },
      },
    },
  };
  return bridge;
}

// The bridge of a signed-in window whose core acts as the core does (actAsCore), whose stored
// subscription (https://sub.example/list) answers BODY, every probe of it answered in 20 ms,
// and whose autostart is off.
export function installSubscribedBridge(body) {
  return installFakeBridge()
    .actAsCore()
    .answer('load_subscription_url', 'https://sub.example/list')
    .answer('fetch_subscription', body)
    .answer('ping_servers', ({ servers, count }) => servers.map(() => Array(count).fill(20)))
    .answer('get_windows_autostart', false);
}

export function coreState(change = {}) {
  return {
    state: 'disconnected',
    server: null,
    cause: null,
    publicIp: null,
    killSwitch: { wanted: false, active: false, error: null },
    sequence: 0,
    ...change,
  };
}

// The core's side of the commands, in the order the core reports them:
//   xray_connect {profile}: connecting, then (the answer given) `verify` ("connected" with
//     `publicIp`, "no_link" with `cause`, or null to stay connecting); blocking in force when
//     the kill switch is wanted and the tunnel comes up;
//   xray_disconnect: disconnecting, disconnected (blocking released);
//   set_kill_switch {enabled}: the wish; in force while a tunnel runs;
//   emergency_reset_kill_switch: nothing wanted, nothing in force.
// A failing command can still be scripted over any of these with bridge.answer.
export function actAsCore(bridge, { verify = 'connected', publicIp = '203.0.113.9', cause = null } = {}) {
  const up = () => ['connecting', 'connected', 'no_link'].includes(bridge.core.state);
  bridge.answer('xray_connect', ({ profile }) => {
    const server = { name: profile.name ?? '', address: profile.address, port: profile.port };
    const wanted = bridge.core.killSwitch.wanted;
    bridge.setCore({ state: 'connecting', server, cause: null, publicIp: null, killSwitch: { active: wanted } });
    queueMicrotask(() => {
      if (verify === 'connected') bridge.setCore({ state: 'connected', publicIp });
      else if (verify === 'no_link') bridge.setCore({ state: 'no_link', cause });
    });
    return null;
  });
  bridge.answer('xray_disconnect', () => {
    bridge.setCore({ state: 'disconnecting' });
    bridge.setCore({ state: 'disconnected', server: null, cause: null, publicIp: null, killSwitch: { active: false } });
    return null;
  });
  bridge.answer('set_kill_switch', ({ enabled }) => {
    bridge.setCore({ killSwitch: { wanted: enabled, active: enabled && up(), error: null } });
    return null;
  });
  bridge.answer('emergency_reset_kill_switch', () => {
    bridge.setCore({ killSwitch: { wanted: false, active: false, error: null } });
    return null;
  });
  return bridge;
}
