import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { serviceUrl } from '../../lib/native.js';
import { createAccountApi } from './account.js';
import { createTokenStore } from './token.js';

export const AUTH_CHECK_FAILED = 'Не удалось связаться с сервером Nerolan.';
export const LOGIN_REFUSED = 'Неверный логин или пароль.';
export const LOGIN_FAILED = 'Не удалось выполнить вход. Проверьте подключение к интернету.';

let defaultApi = null;
let defaultTokens = null;

// The account state: "loading" until the stored token is checked, then "guest" or
// "authenticated". The token is held in memory and in the credential store only.
export function useAuth({ api, tokens } = {}) {
  defaultApi ??= createAccountApi({ baseUrl: serviceUrl });
  defaultTokens ??= createTokenStore();
  const apiRef = useRef(api ?? defaultApi);
  const tokensRef = useRef(tokens ?? defaultTokens);
  const tokenRef = useRef(null);
  const [authState, setAuthState] = useState('loading');
  const [authError, setAuthError] = useState('');
  const [authBusy, setAuthBusy] = useState(false);

  const refreshAuth = useCallback(async () => {
    apiRef.current.prepare?.();
    const token = await tokensRef.current.load();
    tokenRef.current = token;
    if (!token) {
      setAuthState('guest');
      return;
    }
    setAuthBusy(true);
    setAuthError('');
    try {
      if ((await apiRef.current.verify(token)) === 'unauthorized') {
        tokenRef.current = null;
        await tokensRef.current.clear();
        setAuthState('guest');
      } else {
        setAuthState('authenticated');
      }
    } catch (error) {
      console.error('DESKTOP AUTH CHECK ERROR:', error);
      setAuthError(AUTH_CHECK_FAILED);
      setAuthState('guest');
    } finally {
      setAuthBusy(false);
    }
  }, []);

  const login = useCallback(async (username, password) => {
    setAuthBusy(true);
    setAuthError('');
    try {
      const token = await apiRef.current.login(username, password);
      if (token === null) {
        setAuthError(LOGIN_REFUSED);
        return false;
      }
      tokenRef.current = token;
      await tokensRef.current.save(token);
      setAuthState('authenticated');
      return true;
    } catch (error) {
      console.error('DESKTOP LOGIN ERROR:', error);
      setAuthError(LOGIN_FAILED);
      return false;
    } finally {
      setAuthBusy(false);
    }
  }, []);

  // Signing out is immediate: the token is forgotten and the sign-in page shows at once; the
  // service is told in the background, and what it answers only goes to the console.
  const logout = useCallback(async () => {
    const token = tokenRef.current;
    tokenRef.current = null;
    setAuthError('');
    setAuthBusy(false);
    setAuthState('guest');
    const cleared = tokensRef.current.clear().catch((error) => console.error('DESKTOP LOGOUT ERROR:', error));
    if (token) {
      apiRef.current.logout(token).then(
        () => console.info('DESKTOP LOGOUT: the service ended the session'),
        (error) => console.error('DESKTOP LOGOUT ERROR:', error),
      );
    }
    await cleared;
  }, []);

  // The check starts as the hook mounts, before the first paint: its request reaches the
  // shell ahead of those the other start-up hooks send once the loading view is painted.
  const started = useRef(false);
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    refreshAuth();
  }, [refreshAuth]);

  return { authState, authError, authBusy, login, logout, refreshAuth };
}
