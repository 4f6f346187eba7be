import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAccountApi } from './account.js';

// A service that accepts the request and never answers; it gives up only when aborted.
function silentService() {
  return vi.fn(
    (_url, init) =>
      new Promise((_resolve, reject) => {
        init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      }),
  );
}

describe('account requests without an answer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['verify', (api) => api.verify('tok')],
    ['sign in', (api) => api.login('alice', 'pw')],
    ['sign out', (api) => api.logout('tok')],
  ])('%s gives up after 15 s as a failed connection', async (_name, call) => {
    const fetchFn = silentService();
    const api = createAccountApi({ baseUrl: async () => 'https://svc.test', fetchFn });
    let outcome = 'pending';
    call(api).then(
      () => (outcome = 'answered'),
      (error) => (outcome = error.message),
    );
    await vi.advanceTimersByTimeAsync(14_999);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe('no answer within 15 s');
    expect(fetchFn.mock.calls[0][1]).toMatchObject({ credentials: 'omit', cache: 'no-store' });
  });
});

describe('the base address asked ahead', () => {
  it('is asked at once; a failure is left to the request that follows', async () => {
    const baseUrl = vi.fn().mockRejectedValueOnce('no shell yet').mockResolvedValue('https://svc.test');
    const fetchFn = vi.fn(async () => new Response('{"username":"alice"}', { status: 200 }));
    const api = createAccountApi({ baseUrl, fetchFn });
    api.prepare();
    expect(baseUrl).toHaveBeenCalledTimes(1);
    await expect(api.verify('tok')).resolves.toBe('ok');
    expect(fetchFn.mock.calls[0][0]).toBe('https://svc.test/api/desktop/me');
  });
});
