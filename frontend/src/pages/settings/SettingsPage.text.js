export const SETTINGS_TEXT = {
  title: ['Настройки', 'Settings'],
  subtitle: ['Настройте Nerolan под себя', 'Customize Nerolan'],

  generalCard: ['ОБЩИЕ НАСТРОЙКИ', 'GENERAL SETTINGS'],
  autostart: ['Запускать Nerolan при старте системы', 'Launch Nerolan at system startup'],
  autostartLine: ['Приложение будет запускаться вместе с Windows', 'The app will start together with Windows'],
  tray: ['Сворачивать в трей', 'Minimize to tray'],
  trayLine: ['Приложение будет оставаться в системном трее', 'The app will remain in the system tray'],
  language: ['Язык интерфейса', 'Interface language'],
  languageLine: ['Выберите язык приложения', 'Choose the application language'],
  theme: ['Тема оформления', 'Appearance'],
  themeLine: ['Выберите тему оформления приложения', 'Choose the application appearance'],
  themeDark: ['Тёмная', 'Dark'],
  themeSystem: ['Системная', 'System'],

  networkCard: ['СЕТЕВЫЕ НАСТРОЙКИ', 'NETWORK SETTINGS'],
  protocol: ['Протокол VPN', 'VPN protocol'],
  protocolLine: ['Текущий транспорт Nerolan', 'Current Nerolan transport'],
  autoConnect: ['Автоматическое подключение', 'Automatic connection'],
  autoConnectLine: ['Подключаться к последнему выбранному серверу', 'Connect to the last selected server'],
  subscription: ['Ссылка подписки', 'Subscription link'],
  saved: ['Сохранена', 'Saved'],
  notSaved: ['Не сохранена', 'Not saved'],
  update: ['Обновить', 'Update'],
  updating: ['Обновление', 'Updating'],
  deleteSubscription: ['Удалить подписку', 'Delete subscription'],

  securityCard: ['БЕЗОПАСНОСТЬ И КОНФИДЕНЦИАЛЬНОСТЬ', 'SECURITY & PRIVACY'],
  dnsLeak: ['Защита от утечек DNS', 'DNS leak protection'],
  dnsLeakLine: ['Использовать защищённые DNS-настройки VPN', 'Use protected DNS settings inside the VPN'],
  encryption: ['Шифрование трафика', 'Traffic encryption'],
  encryptionLine: ['Трафик защищается внутри VPN-туннеля', 'Traffic is protected inside the VPN tunnel'],
  active: ['Активно', 'Active'],
  emergencyTitle: ['Аварийный сброс Kill Switch', 'Emergency Kill Switch reset'],
  emergencyLine: [
    'Снять блокировку Windows Firewall, если соединение зависло',
    'Remove Windows Firewall blocking if the connection gets stuck',
  ],
  emergencyButton: ['Снять блокировку', 'Remove blocking'],
  emergencyButtonBusy: ['Снимаем блокировку…', 'Removing blocking…'],

  notificationsCard: ['УВЕДОМЛЕНИЯ', 'NOTIFICATIONS'],
  showNotifications: ['Показывать уведомления', 'Show notifications'],
  showNotificationsLine: ['Получать системные уведомления Nerolan', 'Receive system notifications from Nerolan'],
  sounds: ['Звуковые уведомления', 'Sound notifications'],
  soundsLine: ['Воспроизводить звук при подключении и отключении', 'Play a sound when connecting and disconnecting'],
  connectNotifications: ['Уведомлять о подключении', 'Connection notifications'],
  connectNotificationsLine: [
    'Показывать уведомление при подключении к серверу',
    'Show a notification when connecting to a server',
  ],

  foldersCard: ['ПАПКИ И ФАЙЛЫ', 'FOLDERS & FILES'],
  dataFolder: ['Папка данных приложения', 'Application data folder'],
  dataFolderLine: ['AppData / Nerolan', 'AppData / Nerolan'],
  configFolder: ['Папка конфигураций', 'Configuration folder'],
  configFolderLine: ['Конфигурации импортированных серверов', 'Imported server configurations'],
  open: ['Открыть', 'Open'],

  infoCard: ['ИНФОРМАЦИЯ', 'INFORMATION'],
  version: ['Версия приложения', 'Application version'],
  website: ['Сайт', 'Website'],
  openWebsite: ['Открыть сайт Nerolan', 'Open Nerolan website'],
  support: ['Поддержка', 'Support'],

  reset: ['Сбросить настройки', 'Reset settings'],
  savedAutomatically: ['Изменения сохраняются автоматически', 'Changes are saved automatically'],
};

export const SUBSCRIPTION_PLACEHOLDER = 'https://subscription.example/...';

// The language names read the same in both languages.
export const LANGUAGE_OPTIONS = [
  { value: 'ru', label: 'Русский' },
  { value: 'en', label: 'English' },
];

// Shown when the shell does not answer the version query.
export const FALLBACK_VERSION = '0.5.2';

export const CONSOLE_TEXT = {
  dataFolder: 'Не удалось открыть папку данных Nerolan:',
  configFolder: 'Не удалось открыть папку конфигураций Nerolan:',
  website: 'Не удалось открыть сайт Nerolan:',
};
