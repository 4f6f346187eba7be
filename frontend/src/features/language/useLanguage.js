import { createContext, useContext, useMemo } from 'react';
import { pick } from '../../lib/i18n.js';

// The interface language, "ru" or "en", and how to change it; LanguageProvider gives it.
// Without a provider (a component shown alone) the language is Russian and cannot change.
export const LanguageContext = createContext(Object.freeze({ languageMode: 'ru', setLanguageMode: () => {} }));

export function useLanguage() {
  return useContext(LanguageContext);
}

// A component's texts, { key: [russian, english] }, in the current language: { key: text }.
// Tables may be given together; a later table's key wins.
export function useText(...tables) {
  const { languageMode } = useLanguage();
  // The tables are module constants: the answer changes with the language only.
  return useMemo(() => pick(Object.assign({}, ...tables), languageMode), [languageMode, ...tables]);
}
