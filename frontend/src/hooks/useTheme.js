import { useCallback, useEffect, useState } from 'react';
import { readStored, writeStored } from '../lib/storage.js';

// The theme choice, "dark" (default) or "system". The interface is dark either way: the
// root element always carries theme "dark" and the dark colour scheme.
export function useTheme() {
  const [themeMode, setMode] = useState(() => readStored('theme'));
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = 'dark';
    root.dataset.themeMode = themeMode;
    root.style.colorScheme = 'dark';
  }, [themeMode]);
  const setThemeMode = useCallback((mode) => {
    const next = mode === 'system' ? 'system' : 'dark';
    setMode(next);
    writeStored('theme', next);
  }, []);
  return { themeMode, setThemeMode };
}
