import { useCallback, useState } from 'react';
import { readStored, writeStored } from '../lib/storage.js';

// The interface language, "ru" (default) or "en"; read once, written on every change.
export function useLanguage() {
  const [languageMode, setMode] = useState(() => readStored('language'));
  const setLanguageMode = useCallback((mode) => {
    const next = mode === 'en' ? 'en' : 'ru';
    setMode(next);
    writeStored('language', next);
  }, []);
  return { languageMode, setLanguageMode };
}
