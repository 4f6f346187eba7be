import { useCallback, useMemo, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage.js';
import { LanguageContext } from './useLanguage.js';

// Holds the interface language for every component: read once from storage ("ru" unless
// "en" was chosen), written on every change.
export function LanguageProvider({ children }) {
  const [languageMode, setMode] = useState(() => readStored('language'));
  const setLanguageMode = useCallback((mode) => {
    const next = mode === 'en' ? 'en' : 'ru';
    setMode(next);
    writeStored('language', next);
  }, []);
  const value = useMemo(() => ({ languageMode, setLanguageMode }), [languageMode, setLanguageMode]);
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}
