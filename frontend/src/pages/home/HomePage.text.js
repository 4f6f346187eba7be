// Texts of the home page: { key: [russian, english] }.
export const HOME_TEXT = {
  statusLabel: ['NEROLAN / БЕЗОПАСНОЕ СОЕДИНЕНИЕ', 'NEROLAN / SECURE CONNECTION'],
  titleOn: ['Соединение защищено', 'Connection protected'],
  titleOff: ['Не подключено', 'Not connected'],
  lineOn: ['Защищённый туннель активен. Ваш IP и сетевой трафик скрыты.', 'The secure tunnel is active. Your IP and network traffic are hidden.'],
  lineOff: [
    'Защитите соединение, скройте IP и используйте интернет без ограничений.',
    'Protect your connection, hide your IP and use the internet without restrictions.',
  ],
  caption: ['ТЕКУЩИЙ МАРШРУТ', 'CURRENT ROUTE'],
  noServer: ['Сервер не выбран', 'No server selected'],
  protocol: ['Протокол', 'Protocol'],
  route: ['Маршрут', 'Route'],
  protection: ['Защита', 'Protection'],
  autostartTitle: ['Автоподключение', 'Auto-connect'],
  autostartLine: ['Подключение при запуске системы', 'Connect automatically at system startup'],
  chartTitle: ['Сетевая активность', 'Network activity'],
  chartLine: ['Скорость соединения в реальном времени', 'Real-time connection speed'],
  download: ['Загрузка', 'Download'],
  upload: ['Отправка', 'Upload'],
};
