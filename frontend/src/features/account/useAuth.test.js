import { createServer } from 'node:http';
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAccountApi } from './account.js';
import { createTokenStore, LEGACY_TOKEN_KEY } from './token.js';
import { AUTH_CHECK_FAILED, LOGIN_FAILED, LOGIN_REFUSED, useAuth } from './useAuth.js';

afterEach(cleanup);

// A loopback account service: each path answers with the reply the test set for it;
// "hang" never answers. Every request is recorded.
let service;
let baseUrl;
let replies;
let requests;

beforeAll(async () => {
  service = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, authorization: req.headers.authorization, type: req.headers['content-type'], body });
      const reply = replies[req.url] ?? { status: 404, body: '{}' };
      if (reply === 'hang') return;
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(reply.body);
    });
  });
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${service.address().port}`;
});

afterAll(async () => {
  service.closeAllConnections();
  await new Promise((resolve) => service.close(resolve));
});

// The credential store of the shell, in memory.
function fakeVault(initial = null) {
  const vault = { value: initial };
  vault.get = vi.fn(async () => vault.value);
  vault.set = vi.fn(async (token) => {
    vault.value = token;
  });
  vault.remove = vi.fn(async () => {
    vault.value = null;
  });
  return vault;
}

let errors;
beforeEach(() => {
  replies = {};
  requests = [];
  localStorage.clear();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => errors.mockRestore());

function mount(vault) {
  const api = createAccountApi({ baseUrl: async () => baseUrl, timeoutMs: 1500 });
  const tokens = createTokenStore({ vault });
  return renderHook(() => useAuth({ api, tokens }));
}

const settled = (result) => waitFor(() => expect(result.current.authState).not.toBe('loading'));

describe('verify at start', () => {
  it.each([
    ['200 with JSON', { status: 200, body: '{"user":"a"}' }, 'authenticated', '', 'kept', null],
    ['401', { status: 401, body: '{}' }, 'guest', '', 'removed', null],
    ['500', { status: 500, body: '{}' }, 'guest', AUTH_CHECK_FAILED, 'kept', 'HTTP 500'],
    ['200 with a body that is not JSON', { status: 200, body: '<html>' }, 'guest', AUTH_CHECK_FAILED, 'kept', 'JSON'],
    ['no answer', 'hang', 'guest', AUTH_CHECK_FAILED, 'kept', 'no answer within'],
  ])('%s', async (_name, reply, state, message, token, logged) => {
    replies['/api/desktop/me'] = reply;
    const vault = fakeVault('tok-1');
    const { result } = mount(vault);
    await settled(result);
    expect(result.current.authState).toBe(state);
    expect(result.current.authError).toBe(message);
    expect(result.current.authBusy).toBe(false);
    expect(vault.value).toBe(token === 'kept' ? 'tok-1' : null);
    expect(requests).toEqual([{ method: 'GET', path: '/api/desktop/me', authorization: 'Bearer tok-1', type: undefined, body: '' }]);
    if (logged) expect(String(errors.mock.calls[0][1])).toContain(logged);
    if (logged) expect(errors.mock.calls[0][0]).toBe('DESKTOP AUTH CHECK ERROR:');
    else expect(errors).not.toHaveBeenCalled();
  });

  it('shows the sign-in page without a request when no token is stored', async () => {
    const { result } = mount(fakeVault());
    await settled(result);
    expect(result.current.authState).toBe('guest');
    expect(result.current.authError).toBe('');
    expect(requests).toEqual([]);
  });

  it('moves a token left in local storage by an earlier version into the credential store', async () => {
    localStorage.setItem(LEGACY_TOKEN_KEY, 'old-tok');
    replies['/api/desktop/me'] = { status: 200, body: '{}' };
    const vault = fakeVault();
    const { result } = mount(vault);
    await settled(result);
    expect(result.current.authState).toBe('authenticated');
    expect(vault.value).toBe('old-tok');
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBeNull();
    expect(requests[0].authorization).toBe('Bearer old-tok');
  });
});

describe('sign in', () => {
  it.each([
    ['200 with a token', { status: 200, body: '{"token":"new-tok"}' }, true, 'authenticated', '', 'new-tok', null],
    ['401', { status: 401, body: '{"error":"bad"}' }, false, 'guest', LOGIN_REFUSED, null, null],
    ['500', { status: 500, body: '{}' }, false, 'guest', LOGIN_FAILED, null, 'HTTP 500'],
    ['200 without a token', { status: 200, body: '{"token":""}' }, false, 'guest', LOGIN_FAILED, null, 'Desktop token is missing'],
    ['200 with a body that is not JSON', { status: 200, body: 'token=x' }, false, 'guest', LOGIN_FAILED, null, 'JSON'],
    ['no answer', 'hang', false, 'guest', LOGIN_FAILED, null, 'no answer within'],
  ])('%s', async (_name, reply, answer, state, message, stored, logged) => {
    replies['/api/desktop/login'] = reply;
    const vault = fakeVault();
    const { result } = mount(vault);
    await settled(result);
    let signedIn;
    await act(async () => {
      signedIn = await result.current.login('alice', '  pass word ');
    });
    expect(signedIn).toBe(answer);
    expect(result.current.authState).toBe(state);
    expect(result.current.authError).toBe(message);
    expect(result.current.authBusy).toBe(false);
    expect(vault.value).toBe(stored);
    expect(localStorage.length).toBe(0);
    expect(requests).toEqual([{ method: 'POST', path: '/api/desktop/login', authorization: undefined, type: 'application/json',
      body: '{"username":"alice","password":"  pass word "}' }]);
    if (logged) expect(errors.mock.calls).toEqual([['DESKTOP LOGIN ERROR:', expect.objectContaining({ message: expect.stringContaining(logged) })]]);
    else expect(errors).not.toHaveBeenCalled();
  });
});

describe('sign out', () => {
  it.each([
    ['200', { status: 200, body: '{}' }, false],
    ['500', { status: 500, body: 'oops' }, false],
    ['no answer', 'hang', true],
  ])('%s: signed out and the token gone', async (_name, reply, logged) => {
    replies['/api/desktop/me'] = { status: 200, body: '{}' };
    replies['/api/desktop/logout'] = reply;
    const vault = fakeVault('tok-9');
    const { result } = mount(vault);
    await waitFor(() => expect(result.current.authState).toBe('authenticated'));
    // The sign-in page shows at once, whatever the service does or does not answer.
    act(() => {
      result.current.logout();
    });
    expect(result.current.authState).toBe('guest');
    expect(result.current.authError).toBe('');
    expect(result.current.authBusy).toBe(false);
    await waitFor(() => expect(vault.value).toBeNull());
    await waitFor(() =>
      expect(requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/desktop/logout', authorization: 'Bearer tok-9' }),
    );
    // The service's answer (or its time-out after 1.5 s) only reaches the console.
    await waitFor(() => expect(errors.mock.calls.map((call) => call[0])).toEqual(logged ? ['DESKTOP LOGOUT ERROR:'] : []), {
      timeout: 3000,
    });
  });
});
