// Texts are kept as { key: [russian, english] } tables beside their components, which read
// them in the current language with useText (features/language).
// `pick(table, languageMode)` answers { key: text } in the chosen language; anything but
// "en" (or no language at all) gives Russian.
export function pick(table, languageMode) {
  const index = languageMode === 'en' ? 1 : 0;
  return Object.fromEntries(Object.entries(table).map(([key, pair]) => [key, pair[index]]));
}

export const PAGES = {
  home: 'Главная',
  security: 'Безопасность',
  statistics: 'Статистика',
  settings: 'Настройки',
};
