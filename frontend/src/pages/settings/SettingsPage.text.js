export const SETTINGS_TEXT = {
  title: ['Настройки', 'Settings'],
  subtitle: ['Настройте Nerolan под себя', 'Customize Nerolan'],
  networkCard: ['СЕТЕВЫЕ НАСТРОЙКИ', 'NETWORK SETTINGS'],
  protocol: ['Протокол VPN', 'VPN protocol'],
  protocolLine: ['Текущий транспорт Nerolan', 'Current Nerolan transport'],
  autoConnect: ['Автоматическое подключение', 'Automatic connection'],
  autoConnectLine: ['Подключаться к последнему выбранному серверу', 'Connect to the last selected server'],
  killSwitchActive: ['Windows Firewall · защита активна', 'Windows Firewall · protection active'],
  killSwitchWaiting: ['Включён · ожидает VPN-подключения', 'Enabled · waiting for VPN connection'],
  killSwitchOff: ['Блокировать интернет при разрыве VPN', 'Block internet if VPN drops'],
  subscription: ['Ссылка подписки', 'Subscription link'],
  saved: ['Сохранена', 'Saved'],
  notSaved: ['Не сохранена', 'Not saved'],
  update: ['Обновить', 'Update'],
  updating: ['Обновление', 'Updating'],
  deleteSubscription: ['Удалить подписку', 'Delete subscription'],
};

export const SUBSCRIPTION_PLACEHOLDER = 'https://subscription.example/...';
