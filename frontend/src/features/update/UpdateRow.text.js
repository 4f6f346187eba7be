export const UPDATE_TEXT = {
  title: ['ОБНОВЛЕНИЯ', 'UPDATES'],
  checking: ['Проверяем...', 'Checking...'],
  latest: ['У вас последняя версия', 'You have the latest version'],
  installing: ['Установка обновления', 'Installing update'],
  failed: ['Не удалось проверить обновления', 'Update check failed'],
  check: ['Проверить обновления', 'Check for updates'],
  install: ['Скачать и установить', 'Download and install'],
  downloading: ['Скачивание обновления', 'Downloading update'],
  restarts: ['Приложение перезапустится автоматически', 'The app will restart automatically'],
};
