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
