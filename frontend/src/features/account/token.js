// The account's bearer token lives in the system's credential store, reached through the
// shell; the page keeps it in memory only. Earlier versions kept it in local storage:
// such a token is moved to the store once and removed from storage.
import { accountToken } from '../../lib/native.js';
import { readStoredText, removeStored } from '../../lib/storage.js';

export const LEGACY_TOKEN_KEY = 'nerolan_desktop_token';
const readLegacy = () => readStoredText('desktopToken');
const removeLegacy = () => removeStored('desktopToken');

export function createTokenStore({ vault = accountToken, storage = { read: readLegacy, remove: removeLegacy } } = {}) {
  return {
    // The stored token, or null.
    async load() {
      const legacy = storage.read();
      if (legacy) {
        try {
          await vault.set(legacy);
          storage.remove();
        } catch (error) {
          console.error('DESKTOP TOKEN STORE ERROR:', error);
        }
        return legacy;
      }
      try {
        const token = await vault.get();
        return typeof token === 'string' && token !== '' ? token : null;
      } catch (error) {
        console.error('DESKTOP TOKEN STORE ERROR:', error);
        return null;
      }
    },
    async save(token) {
      try {
        await vault.set(token);
      } catch (error) {
        console.error('DESKTOP TOKEN STORE ERROR:', error);
      }
    },
    async clear() {
      storage.remove();
      try {
        await vault.remove();
      } catch (error) {
        console.error('DESKTOP TOKEN STORE ERROR:', error);
      }
    },
  };
}
