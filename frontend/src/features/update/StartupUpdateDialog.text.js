// The start-up update dialog speaks Russian in both languages.
export const DIALOG_TEXT = {
  badge: 'NEROLAN UPDATE',
  availableTitle: (version) => `Доступно обновление ${version}`,
  availableText: 'Новая версия готова к установке.',
  downloadingTitle: (version) => `Скачивание ${version}`,
  downloadingText: (percent) => `Загрузка обновления — ${percent}%`,
  installingTitle: 'Установка обновления',
  installingText: 'Nerolan автоматически перезапустится после установки.',
  installingMeta: 'Установка...',
  errorTitle: 'Не удалось обновить Nerolan',
  errorText: 'Обновление не установлено. Нужно обеспечить стабильность подключения.',
  later: 'Позже',
  install: 'Обновить сейчас',
  retry: 'Повторить',
};
