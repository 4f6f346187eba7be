// The service's account API: verify a token, sign in, sign out. Requests that get no
// answer within 15 s are abandoned and fail like a request without a connection.

export const ACCOUNT_TIMEOUT_MS = 15_000;

export class HttpStatusError extends Error {
  constructor(status) {
    super(`HTTP ${status}`);
    this.status = status;
  }
}

async function request(fetchFn, url, init, timeoutMs) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetchFn(url, { ...init, signal: controller.signal, credentials: 'omit', cache: 'no-store' });
    // The body counts too: a reply that starts and then stalls also times out.
    const body = await response.text();
    return { status: response.status, body };
  } catch (error) {
    if (controller.signal.aborted) throw new Error(`no answer within ${timeoutMs / 1000} s`);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

const ok = (status) => status >= 200 && status <= 299;

// `baseUrl`: answers the service's base address ("https://host", no trailing slash).
export function createAccountApi({ baseUrl, fetchFn = (...args) => globalThis.fetch(...args), timeoutMs = ACCOUNT_TIMEOUT_MS }) {
  const send = async (path, init) => request(fetchFn, `${await baseUrl()}${path}`, init, timeoutMs);
  return {
    // Asks for the base address at once, ahead of the first request (a `baseUrl` that keeps
    // its answer then has it at hand); a failure here is left to that request.
    prepare() {
      new Promise((resolve) => resolve(baseUrl())).catch(() => {});
    },
    // "ok" for a valid token, "unauthorized" for a 401; throws on every other outcome.
    async verify(token) {
      const { status, body } = await send('/api/desktop/me', { method: 'GET', headers: { Authorization: `Bearer ${token}` } });
      if (status === 401) return 'unauthorized';
      if (!ok(status)) throw new HttpStatusError(status);
      JSON.parse(body);
      return 'ok';
    },
    // The new token, or null when the service refused the login and password (401).
    async login(username, password) {
      const { status, body } = await send('/api/desktop/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ username, password }),
      });
      if (status === 401) return null;
      if (!ok(status)) throw new HttpStatusError(status);
      const reply = JSON.parse(body);
      const token = reply && typeof reply === 'object' ? reply.token : undefined;
      if (typeof token !== 'string' || token === '') throw new Error('Desktop token is missing');
      return token;
    },
    async logout(token) {
      await send('/api/desktop/logout', { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    },
  };
}
